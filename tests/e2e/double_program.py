"""What the end-to-end cases of the web interface share: a private desktop, the service double on
its loopback port, WebKitWebDriver and the end-to-end build of the program it starts. A mixin for
unittest.TestCase classes; `prepare_desktop` runs before anything is started."""
import json
import os
import tempfile
import urllib.request

import desktop_e2e
from webdriver import private_desktop_env, start_driver, start_service_double, stop_service_double

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("QC_E2E_BUILD_DIR", os.path.join(ROOT, "build-e2e"))
PROGRAM = os.path.join(BUILD, "quenbrix-companion")
PORT = int(os.environ.get("QC_E2E_SERVICE_PORT", "47615"))
DOUBLE = f"http://127.0.0.1:{PORT}"
PAGE = desktop_e2e.PAGE


def double_call(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(DOUBLE + path, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


class DoubleProgram:
    # A script that answers true once the started page is ready for the cases.
    READY = "return !!(window.__QC_E2E__ && document.querySelector('[data-view]'))"

    @classmethod
    def prepare_desktop(cls):
        pass

    @classmethod
    def setUpClass(cls):
        # A web process of the stopped program may still be writing its caches into the home.
        cls.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        private_desktop_env(cls.tmp.name)
        cls.prepare_desktop()
        cls.double = start_service_double(ROOT, PORT)
        try:
            cls.driver_proc, cls.driver = start_driver()
            cls.start_program()
        except BaseException:
            # tearDownClass does not run after a failed set-up: stop what was started here.
            cls.double.kill()
            cls.double.wait(timeout=20)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stop_program()
        cls.driver_proc.terminate()
        cls.driver_proc.wait(timeout=20)
        stop_service_double(cls.double)
        cls.tmp.cleanup()

    @classmethod
    def wait_for(cls, check, limit=30):
        desktop_e2e.DesktopProgram.wait_for.__func__(cls, check, limit)

    @classmethod
    def start_program(cls):
        cls.driver.start(PROGRAM, ["--automation"])
        cls.wait_for(lambda: cls.driver.url() == PAGE and cls.driver.execute(cls.READY))

    @classmethod
    def stop_program(cls):
        desktop_e2e.stop_program(cls.driver, desktop_e2e.DesktopProgram.instance_pid, limit=20)

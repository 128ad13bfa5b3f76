"""The browser sign-in that the account and sync runs share: gnome-keyring on the private session
bus, a stand-in browser registered as the private desktop's handler of https links (it follows the
double's sign-in page and opens the callback link through the program's scheme), and the page's
texts and buttons as the writer meets them. A mixin for DoubleProgram test classes."""
import pathlib

import desktop_e2e
import shell_nav
from double_program import CLICK, register_test_browser, start_keyring


# Linking as the linking card will do it (it has not arrived yet): the manuscript is watched under
# the current epoch, added to the watched list with its project, and focused.
LINK = """
const [path, projectId, done] = arguments;
const bridge = window.__QC_BRIDGE__;
bridge.invoke("get_account_transition_epoch").then((ownerEpoch) =>
  bridge.invoke("start_watching", { path, ownerEpoch })).then(() => {
    const s = window.__QC_E2E__.store.getState();
    s.addWatchedPath(path);
    s.updateSourceSettings(path, { projectId });
    s.setFocusedPath(path);
    done(true);
  }, (e) => done(String(e)));
"""


class BrowserSignIn:
    READY = "return !!document.querySelector('[data-account-status]')"

    @classmethod
    def prepare_desktop(cls):
        cls.browser_log = str(pathlib.Path(cls.tmp.name) / "browser.log")
        register_test_browser(cls.browser_log)
        start_keyring()

    def text(self):
        return self.driver.execute("return document.body.innerText")

    def status(self):
        return self.driver.execute("return document.querySelector('[data-account-status]').dataset.accountStatus")

    def wait_text(self, wanted, limit=30):
        try:
            self.wait_for(lambda: wanted in self.text(), limit)
        except AssertionError:
            log = pathlib.Path(self.browser_log)
            raise AssertionError(f"never showed {wanted!r}; page: {self.text()!r}; browser: {log.read_text() if log.exists() else ''}")

    def click(self, label):
        self.wait_for(lambda: self.driver.execute(CLICK, label))

    def invoke(self, cmd, args=None):
        return self.driver.execute_async(desktop_e2e.INVOKE, cmd, args or {})

    def link_by_script(self, path, project_id):
        """Links a manuscript by script and shows the tabs, the dashboard first."""
        self.assertIs(self.driver.execute_async(LINK, path, project_id), True)
        shell_nav.show_tabs(self.driver)

    def sign_in_through_the_browser(self):
        # The account card is on the settings page.
        shell_nav.open_settings(self.driver)
        self.wait_text("Sign in with Quenbrix")
        self.click("Sign in with Quenbrix")
        self.wait_text("Ada Writer")
        self.assertIn("writer@example.test", self.text())

"""Getting around the main window as the writer does: the settings page behind the header's gear
button, the four tabs, and the onboarding that stands before the tabs until a linked manuscript is
indexed. Every run that needs a place in the window goes there through these, so a change of the
window's layout touches this one module."""
from webdriver import wait_for

GEAR = "return document.querySelector('header button[aria-label=Settings]')"
SCREEN = "return document.querySelector('[data-startup-screen]')?.dataset.startupScreen ?? null"
CLICK_BACK = """
const b = document.querySelector('[data-settings-page] button[aria-label=Back]');
if (!b) return false;
b.click();
return true;
"""
CLICK_GEAR = "const b = document.querySelector('header button[aria-label=Settings]'); if (!b) return false; b.click(); return true;"
CLICK_TAB = """
const [label] = arguments;
const t = [...document.querySelectorAll('[role=tab]')].find((x) => x.textContent.trim() === label);
if (!t) return false;
t.click();
return true;
"""
SELECTED_TAB = "return document.querySelector('[role=tab][aria-selected=true]')?.textContent.trim() ?? null"
# What linking through the onboarding ends with: the manuscript is indexed.
MARK_INDEXED = """
const s = window.__QC_E2E__.store.getState();
for (const p of s.watchedPaths) s.markPathIndexed(p);
return s.watchedPaths.length;
"""


def screen(driver):
    """The start-up screen the shell shows now: settings, restoring, recovering_offline,
    restore_failed, recovery_failed, checking, signed_out, onboarding or tabs."""
    return driver.execute(SCREEN)


def screens(driver):
    """Every start-up screen shown since the page loaded, in order."""
    return driver.execute("return window.__QC_E2E__.screens.slice()")


def settings_open(driver):
    return driver.execute("return document.querySelector('header button[aria-label=Settings]')?.getAttribute('aria-expanded') === 'true'")


def open_settings(driver, limit=30):
    wait_for(lambda: driver.execute(GEAR), limit)
    if not settings_open(driver):
        driver.execute(CLICK_GEAR)
    wait_for(lambda: driver.execute("return !!document.querySelector('[data-settings-page] h2')"), limit)


def close_settings(driver, limit=30):
    if settings_open(driver):
        wait_for(lambda: driver.execute(CLICK_BACK), limit)
    wait_for(lambda: not settings_open(driver), limit)


def show_tabs(driver, limit=60):
    """Leaves the settings page and gets past the onboarding of manuscripts linked by script: they
    are marked indexed, as linking marks them, and the shell looks again when the settings close."""
    close_settings(driver, limit)
    wait_for(lambda: screen(driver) in ("tabs", "onboarding"), limit)
    if screen(driver) == "onboarding":
        wait_for(lambda: driver.execute(MARK_INDEXED) > 0, limit)
        open_settings(driver, limit)
        close_settings(driver, limit)
    wait_for(lambda: screen(driver) == "tabs", limit)


def choose_tab(driver, label, limit=30):
    show_tabs(driver, limit)
    wait_for(lambda: driver.execute(CLICK_TAB, label), limit)
    wait_for(lambda: driver.execute(SELECTED_TAB) == label, limit)

// For Lumotalk's tests only. Unsafe mode opens org.gnome.Shell.Eval and the screenshot calls to
// any caller on the session bus, so the tests can look at and drive the shell. Notification
// banners (about unsafe mode, a session run as root, no screen lock) and the overview the shell
// opens at start would cover the windows under test: banners stay blocked, and the overview is
// closed once start-up is over.
'use strict';

const Main = imports.ui.main;

class TestAccess {
    enable() {
        Main.messageTray.bannerBlocked = true;
        global.context.unsafe_mode = true;
        if (Main.layoutManager._startingUp) {
            this._startupComplete = Main.layoutManager.connect('startup-complete', () => {
                Main.layoutManager.disconnect(this._startupComplete);
                this._startupComplete = 0;
                Main.overview.hide();
            });
        } else {
            Main.overview.hide();
        }
    }

    disable() {
        if (this._startupComplete) {
            Main.layoutManager.disconnect(this._startupComplete);
            this._startupComplete = 0;
        }
        global.context.unsafe_mode = false;
        Main.messageTray.bannerBlocked = false;
    }
}

function init() {
    return new TestAccess();
}

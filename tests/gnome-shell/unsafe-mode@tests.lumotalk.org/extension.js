// For Lumotalk's tests only. Unsafe mode opens org.gnome.Shell.Eval and the screenshot calls to
// any caller on the session bus, so the tests can look at and drive the shell. Notification
// banners (about unsafe mode, a session run as root, no screen lock) and the overview the shell
// opens at start would cover the windows under test: banners stay blocked, and the overview is
// closed once start-up is over.
// A headless shell has no mouse, so its seat offers Wayland clients no pointer until a test makes
// one, and a click made at once with a new device is lost on the way. The tests' pointer device
// is made here, before any client starts, and kept where the tests' Eval code finds it.
// With software rendering, as here, the shell turns animations off (every ease() ends at once);
// LUMOTALK_GNOME_ANIMATIONS=on turns them back on, as on a desktop with a graphics card.
'use strict';

const {Clutter, GLib, St} = imports.gi;
const Main = imports.ui.main;

class TestAccess {
    enable() {
        Main.messageTray.bannerBlocked = true;
        global.context.unsafe_mode = true;
        if (GLib.getenv('LUMOTALK_GNOME_ANIMATIONS') === 'on' && !St.Settings.get().enable_animations) {
            St.Settings.get().uninhibit_animations();
            this._animationsAllowed = true;
        }
        globalThis.lumotalkTestPointer = Clutter.get_default_backend().get_default_seat()
            .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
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
        // User extensions switched off by a test: the test still needs the shell's eyes and hands.
        if (global.settings.get_boolean('disable-user-extensions'))
            return;
        if (this._startupComplete) {
            Main.layoutManager.disconnect(this._startupComplete);
            this._startupComplete = 0;
        }
        delete globalThis.lumotalkTestPointer;
        if (this._animationsAllowed) {
            St.Settings.get().inhibit_animations();
            this._animationsAllowed = false;
        }
        global.context.unsafe_mode = false;
        Main.messageTray.bannerBlocked = false;
    }
}

function init() {
    return new TestAccess();
}

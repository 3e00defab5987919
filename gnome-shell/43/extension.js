// Lumotalk's overlay layer for GNOME Shell 43 and 44 (the legacy extension loader).
/* exported init */

const {Clutter, Gio, GLib, Pango, PangoCairo, Shell, St} = imports.gi;
const Cairo = imports.cairo;
const Main = imports.ui.main;
const Me = imports.misc.extensionUtils.getCurrentExtension();
const {OverlayLayer} = Me.imports.overlaylayer;

class OverlayExtension {
    enable() {
        this._layer = new OverlayLayer(
            {Clutter, St, Gio, GLib, Pango, PangoCairo, Cairo, Shell, Main, global}, Me.path);
        this._layer.enable();
    }

    disable() {
        this._layer?.disable();
        this._layer = null;
    }
}

function init() {
    return new OverlayExtension();
}

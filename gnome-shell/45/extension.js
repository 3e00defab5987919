// Lumotalk's overlay layer for GNOME Shell 45 and later (extensions as modules).

import Cairo from 'cairo';
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Pango from 'gi://Pango';
import PangoCairo from 'gi://PangoCairo';
import Shell from 'gi://Shell';
import St from 'gi://St';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {OverlayLayer} from './overlaylayer.js';

export default class OverlayExtension extends Extension {
    enable() {
        this._layer = new OverlayLayer(
            {Clutter, St, Gio, GLib, Pango, PangoCairo, Cairo, Shell, Main, global}, this.path);
        this._layer.enable();
    }

    disable() {
        this._layer?.disable();
        this._layer = null;
    }
}

// The layer Lumotalk flies chat comments on, above every window and the shell's own chrome,
// driven over the session bus (org.lumotalk.Overlay1). Lumotalk decides where each comment
// goes; this draws it once and moves it.
//
// Written without imports so that both extension loaders can use this one file: the legacy
// one (GNOME 43, 44) reads its top-level `var`s, the module one (45 and later) gets an
// export line appended at build time. The wrappers hand in the libraries.

/* exported OverlayLayer */

var OverlayLayer = class OverlayLayer {
    // lib: {Clutter, St, Gio, GLib, Pango, PangoCairo, Cairo, Shell, Main, global};
    // extensionPath: the folder that holds org.lumotalk.Overlay1.xml too.
    constructor(lib, extensionPath) {
        this._lib = lib;
        this._extensionPath = extensionPath;
        this._comments = new Set();
        this._pixelsInFlight = 0;
        this._signals = [];
        this._layer = null;
        this._exported = null;
        this._nameId = 0;
        this._callerWatchId = 0;
        this._caller = null;
        this._area = {width: 0, height: 0};
        this._pangoContext = null;
    }

    enable() {
        const {Clutter, Gio, Shell, St, Main, global, PangoCairo} = this._lib;
        // First, so that a broken installation fails before anything is on the stage.
        const [, xml] = Gio.File.new_for_path(`${this._extensionPath}/${OverlayLayer.interfaceFile}`)
            .load_contents(null);
        const interfaceXml = new TextDecoder().decode(xml);

        this._pangoContext = PangoCairo.FontMap.get_default().create_context();

        this._layer = new Clutter.Actor({
            name: 'lumotalk-overlay',
            reactive: false,
            // A comment entering from the right must not show on a monitor beside this one.
            clip_to_allocation: true,
        });
        Shell.util_set_hidden_from_pick(this._layer, true);
        const uiGroup = Main.layoutManager.uiGroup;
        uiGroup.add_child(this._layer);
        // Clutter.Actor's own signal since GNOME 46 (the container's one is gone then).
        this._connectFirst(uiGroup, ['child-added', 'actor-added'], () => this._raise());
        this._connect(Main.layoutManager, 'monitors-changed', () => this._place());
        this._connect(global.display, 'workareas-changed', () => this._place());
        this._connect(St.ThemeContext.get_for_stage(global.stage), 'notify::scale-factor',
            () => this._place());
        this._place();

        this._exported = Gio.DBusExportedObject.wrapJSObject(interfaceXml, this._methods());
        this._exported.export(Gio.DBus.session, OverlayLayer.objectPath);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, OverlayLayer.busName,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        const {Gio} = this._lib;
        if (this._nameId) {
            Gio.bus_unown_name(this._nameId);
            this._nameId = 0;
        }
        if (this._exported) {
            this._exported.unexport();
            this._exported = null;
        }
        this._unwatchCaller();
        this._clear();
        for (const [object, id] of this._signals)
            object.disconnect(id);
        this._signals = [];
        if (this._layer) {
            this._layer.destroy();
            this._layer = null;
        }
        this._pangoContext = null;
    }

    // The bus methods, as GJS's exported object calls them: the *Async forms see the caller.
    // Every call is answered, also when drawing fails.
    _methods() {
        const answering = handler => (params, invocation) => {
            try {
                handler(params, invocation);
            } catch (e) {
                logError(e, 'Lumotalk overlay');
                invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', String(e));
            }
        };
        return {
            AreaAsync: answering((params, invocation) => {
                invocation.return_value(new this._lib.GLib.Variant('(ii)',
                    [this._area.width, this._area.height]));
            }),
            FlyAsync: answering((params, invocation) => this._fly(params, invocation)),
            ClearAsync: answering((params, invocation) => {
                this._clear();
                invocation.return_value(null);
            }),
        };
    }

    _connect(object, signal, handler) {
        this._signals.push([object, object.connect(signal, handler)]);
    }

    _connectFirst(object, signals, handler) {
        for (const signal of signals) {
            try {
                this._connect(object, signal, handler);
                return;
            } catch (e) {
                // Not a signal of this Clutter: try the next name.
            }
        }
    }

    _raise() {
        const parent = this._layer?.get_parent();
        if (parent && parent.get_last_child() !== this._layer)
            parent.set_child_above_sibling(this._layer, null);
    }

    // The shell's units per logical pixel: 1 where monitors are scaled by the compositor,
    // the interface's scale where the shell lays out in physical pixels (GNOME's default
    // without fractional scaling). Everything on the bus is in logical pixels.
    _unit() {
        const {St, global} = this._lib;
        return Math.max(1, St.ThemeContext.get_for_stage(global.stage).scale_factor);
    }

    _place() {
        const {Main, GLib} = this._lib;
        const monitor = Main.layoutManager.primaryIndex;
        const work = monitor >= 0 ? Main.layoutManager.getWorkAreaForMonitor(monitor) : null;
        if (work) {
            this._layer.set_position(work.x, work.y);
            this._layer.set_size(work.width, work.height);
        } else {
            this._layer.set_size(0, 0);
        }
        const unit = this._unit();
        const width = work ? Math.floor(work.width / unit) : 0;
        const height = work ? Math.floor(work.height / unit) : 0;
        if (width === this._area.width && height === this._area.height)
            return;
        this._area = {width, height};
        this._exported?.emit_signal('AreaChanged', new GLib.Variant('(ii)', [width, height]));
    }

    _fly([text, top, crossingMs, colour, outline, font], invocation) {
        const {Clutter, St, GLib} = this._lib;
        const limits = OverlayLayer.limits;
        if (this._comments.size >= limits.comments) {
            invocation.return_dbus_error(OverlayLayer.errorFull, 'Too many comments in flight');
            return;
        }
        const unit = this._unit();
        const layout = this._layoutFor(text, font, unit);
        const box = OverlayLayer._drawnBox(layout, unit);
        const width = Math.min(box.width, limits.widthPx * unit);
        const height = Math.min(box.height, limits.heightPx * unit);
        const pixels = Math.ceil(width / unit) * Math.ceil(height / unit);
        if (this._pixelsInFlight + pixels > limits.pixelsInFlight) {
            invocation.return_dbus_error(OverlayLayer.errorFull, 'Too many comments in flight');
            return;
        }
        this._watchCaller(invocation.get_sender());
        this._raise();

        const fill = OverlayLayer.parseColour(colour, OverlayLayer.defaultColour);
        const stroke = OverlayLayer.parseColour(outline, OverlayLayer.defaultOutline);
        const area = new St.DrawingArea({reactive: false, width, height});
        area.connect('repaint', () => this._draw(area, layout, box, unit, fill, stroke));
        area.set_position(0, OverlayLayer.clamp(top, -limits.coordinate, limits.coordinate) * unit);

        const from = this._layer.width;
        area.translation_x = from;
        // Driven by the layer's frame clock: a comment still outside the monitor has none.
        const timeline = new Clutter.Timeline({
            actor: this._layer,
            duration: OverlayLayer.clamp(crossingMs, limits.minCrossingMs, limits.maxCrossingMs),
        });
        const comment = {area, timeline, pixels};
        timeline.connect('new-frame', () => {
            area.translation_x = Math.round(from - timeline.get_progress() * (from + width));
        });
        timeline.connect('completed', () => this._remove(comment));
        this._comments.add(comment);
        this._pixelsInFlight += pixels;
        this._layer.add_child(area);
        timeline.start();
        invocation.return_value(new GLib.Variant('(i)', [Math.ceil(width / unit)]));
    }

    _remove(comment) {
        if (!this._comments.delete(comment))
            return;
        this._pixelsInFlight -= comment.pixels;
        comment.timeline.stop();
        comment.area.destroy();
    }

    _clear() {
        for (const comment of [...this._comments])
            this._remove(comment);
    }

    // Everything on the layer came from this caller; when it leaves the bus (or crashes),
    // nothing of it may stay on screen.
    _watchCaller(sender) {
        const {Gio} = this._lib;
        if (!sender || sender === this._caller)
            return;
        this._unwatchCaller();
        this._caller = sender;
        this._callerWatchId = Gio.bus_watch_name_on_connection(Gio.DBus.session, sender,
            Gio.BusNameWatcherFlags.NONE, null, () => {
                this._unwatchCaller();
                this._clear();
            });
    }

    _unwatchCaller() {
        if (this._callerWatchId)
            this._lib.Gio.bus_unwatch_name(this._callerWatchId);
        this._callerWatchId = 0;
        this._caller = null;
    }

    // Plain text only, cut to what one comment may be: a message cannot make the shell
    // allocate without bound nor inject markup.
    _layoutFor(text, font, unit) {
        const {Pango} = this._lib;
        const layout = Pango.Layout.new(this._pangoContext);
        layout.set_font_description(OverlayLayer.fontFor(Pango, font, unit));
        layout.set_text(OverlayLayer.cutText(text), -1);
        const widest = (OverlayLayer.limits.widthPx - 2 * OverlayLayer.outlinePx) * unit;
        const [, logical] = layout.get_pixel_extents();
        if (logical.width > widest) {
            layout.set_width(widest * Pango.SCALE);
            layout.set_ellipsize(Pango.EllipsizeMode.END);
        }
        return layout;
    }

    // St.DrawingArea hands a context at the monitor's scale; the glyphs are filled as paths
    // at that scale, so they stay sharp on a scale 2 monitor.
    _draw(area, layout, box, unit, fill, stroke) {
        const {Cairo, PangoCairo} = this._lib;
        const outline = OverlayLayer.outlinePx * unit;
        const cr = area.get_context();
        try {
            cr.moveTo(outline - box.x, outline - box.y);
            PangoCairo.layout_path(cr, layout);
            cr.setLineJoin(Cairo.LineJoin.ROUND);
            // Half of the stroke lies under the glyph's fill.
            cr.setLineWidth(2 * outline);
            cr.setSourceRGBA(...stroke, 1);
            cr.strokePreserve();
            cr.setSourceRGBA(...fill, 1);
            cr.fill();
        } finally {
            cr.$dispose();
        }
    }

    // The union of the inked and the logical extents, with room for the outline.
    static _drawnBox(layout, unit) {
        const outline = OverlayLayer.outlinePx * unit;
        const [ink, logical] = layout.get_pixel_extents();
        const left = Math.min(ink.x, logical.x);
        const topEdge = Math.min(ink.y, logical.y);
        const right = Math.max(ink.x + ink.width, logical.x + logical.width);
        const bottom = Math.max(ink.y + ink.height, logical.y + logical.height);
        return {
            x: left,
            y: topEdge,
            width: Math.max(1, right - left + 2 * outline),
            height: Math.max(1, bottom - topEdge + 2 * outline),
        };
    }

    static cutText(text) {
        const limits = OverlayLayer.limits;
        let cut = String(text).split('\n').slice(0, limits.lines).join('\n');
        if (cut.length > limits.textUnits) {
            cut = cut.slice(0, limits.textUnits);
            // Never leave half of a surrogate pair.
            const last = cut.charCodeAt(cut.length - 1);
            if (last >= 0xd800 && last <= 0xdbff)
                cut = cut.slice(0, -1);
        }
        return cut;
    }

    // "#rrggbb" as Cairo's 0..1 components; anything else gives the fallback.
    static parseColour(text, fallback) {
        const match = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(String(text));
        if (!match)
            return fallback;
        return match.slice(1, 4).map(hex => parseInt(hex, 16) / 255);
    }

    static fontFor(Pango, text, unit) {
        const limits = OverlayLayer.limits;
        const font = Pango.FontDescription.from_string(String(text).slice(0, 256));
        const size = font.get_size() / Pango.SCALE;
        // A size in points is taken as pixels at 96 dpi, as Pango does on screen.
        const px = font.get_size_is_absolute() ? size : size * 96 / 72;
        const sane = px > 0 ? OverlayLayer.clamp(px, limits.minFontPx, limits.maxFontPx)
            : limits.defaultFontPx;
        font.set_absolute_size(sane * unit * Pango.SCALE);
        return font;
    }

    static clamp(value, low, high) {
        return Math.min(Math.max(Number(value) || 0, low), high);
    }
};

OverlayLayer.busName = 'org.lumotalk.Overlay';
OverlayLayer.objectPath = '/org/lumotalk/Overlay';
OverlayLayer.interfaceFile = 'org.lumotalk.Overlay1.xml';
OverlayLayer.errorFull = 'org.lumotalk.Overlay1.Error.Full';
OverlayLayer.outlinePx = 2;
OverlayLayer.defaultColour = [1, 1, 1];
OverlayLayer.defaultOutline = [0, 0, 0];
OverlayLayer.limits = {
    comments: 512,
    // What the comments in flight may cover together, in logical pixels (about 128 MB of
    // textures at scale 1): enough for hundreds of ordinary comments, not for hundreds of
    // screen-sized ones.
    pixelsInFlight: 32 * 1024 * 1024,
    textUnits: 4096,
    lines: 16,
    widthPx: 4096,
    heightPx: 4096,
    minFontPx: 4,
    maxFontPx: 200,
    defaultFontPx: 27,
    minCrossingMs: 100,
    maxCrossingMs: 600000,
    coordinate: 100000,
};

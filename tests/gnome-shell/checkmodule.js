// gjs -m checkmodule.js DIR: loads DIR/overlaylayer.js as GNOME Shell 45 and later load an
// extension's file (a module, which shows only what it exports).
import System from 'system';

const {OverlayLayer} = await import(`file://${System.programArgs[0]}/overlaylayer.js`);
if (typeof OverlayLayer !== 'function' || typeof OverlayLayer.cutText !== 'function') {
    printerr('overlaylayer.js exports no OverlayLayer to modules');
    System.exit(1);
}
print('module exports OverlayLayer');

// gjs checklogic.js DIR: loads DIR/overlaylayer.js the way GNOME Shell 43 and 44 load an
// extension's file (legacy imports, which see only top-level `var`s) and checks what a comment
// is cut and parsed to. Exits non-zero on the first wrong answer.
const {Pango} = imports.gi;

imports.searchPath.unshift(ARGV[0]);
const {OverlayLayer} = imports.overlaylayer;

let failures = 0;
function expect(name, got, want) {
    const [g, w] = [JSON.stringify(got), JSON.stringify(want)];
    if (g !== w) {
        printerr(`FAIL ${name}: got ${g}, want ${w}`);
        failures++;
    }
}

if (typeof OverlayLayer !== 'function')
    throw new Error('overlaylayer.js exports no OverlayLayer to legacy imports');

const lines = n => Array.from({length: n}, (_, i) => `line ${i}`).join('\n');
const textCases = [
    ['short text kept', 'a\nb <b>c</b>', 'a\nb <b>c</b>'],
    ['16 lines kept', lines(16), lines(16)],
    ['lines beyond 16 cut', lines(40), lines(16)],
    ['length cut at 4096', 'x'.repeat(5000), 'x'.repeat(4096)],
    ['no half surrogate pair left', `${'x'.repeat(4095)}\u{1F600}`, 'x'.repeat(4095)],
    ['a whole pair at the end kept', `${'x'.repeat(4094)}\u{1F600}`, `${'x'.repeat(4094)}\u{1F600}`],
];
for (const [name, text, want] of textCases)
    expect(`cutText: ${name}`, OverlayLayer.cutText(text), want);

const fallback = [9, 9, 9];
const colourCases = [
    ['#ff8000', [1, 128 / 255, 0]],
    ['#FF8000', [1, 128 / 255, 0]],
    ['#000000', [0, 0, 0]],
    ['red', fallback],
    ['#fff', fallback],
    ['#ff800', fallback],
    ['#ff80000', fallback],
    [' #ff8000', fallback],
    ['#gg8000', fallback],
    ['', fallback],
];
for (const [text, want] of colourCases)
    expect(`parseColour ${JSON.stringify(text)}`, OverlayLayer.parseColour(text, fallback), want);

// [description, unit, wanted size in px, wanted family]
const fontCases = [
    ['Noto Sans 27px', 1, 27, 'Noto Sans'],
    ['Noto Sans 27px', 2, 54, 'Noto Sans'],
    ['DejaVu Serif Bold 40px', 1, 40, 'DejaVu Serif'],
    ['Sans 5000px', 1, 200, 'Sans'],
    ['Sans 1px', 1, 4, 'Sans'],
    ['Sans 0px', 1, 27, 'Sans'],
    ['Sans 20', 1, 20 * 96 / 72, 'Sans'],
    ['', 1, 27, null],
    ['<b>not a font</b>', 1, 27, '<b>not a font</b>'],
];
for (const [text, unit, px, family] of fontCases) {
    const font = OverlayLayer.fontFor(Pango, text, unit);
    expect(`fontFor ${JSON.stringify(text)} at ${unit}: absolute`, font.get_size_is_absolute(), true);
    expect(`fontFor ${JSON.stringify(text)} at ${unit}: size`,
        Math.round(font.get_size() / Pango.SCALE * 100) / 100, Math.round(px * 100) / 100);
    expect(`fontFor ${JSON.stringify(text)} at ${unit}: family`, font.get_family(), family);
}

const clampCases = [[50, 100], [6000, 6000], [4000000000, 600000], [NaN, 100], ['x', 100]];
for (const [value, want] of clampCases)
    expect(`clamp crossing ${value}`, OverlayLayer.clamp(value, 100, 600000), want);

if (failures)
    imports.system.exit(1);
print('logic checks passed');

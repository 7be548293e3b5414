// Writes compound files with the npm package cfb (an independent writer)
// and, beside each FILE.cfb, FILE.expect/: the tree as cfb itself reads the
// file back. Usage: node compound_interop_cfb.js CFB_MODULE_DIR OUTDIR
const fs = require('fs');
const path = require('path');
const CFB = require(process.argv[2]);
const out = process.argv[3];

function pattern(n, seed) {
    const b = Buffer.alloc(n);
    let x = seed >>> 0;
    for (let i = 0; i < n; i++) {
        x = (Math.imul(x, 1103515245) + 12345) >>> 0;
        b[i] = (x >>> 23) & 255;
    }
    return b;
}

const files = {
    mixed: [['small', 100], ['big', 70000], ['Sub/inner', 4095], ['Sub/Deeper/leaf', 4096],
            ['Sub/Deeper/Zed', 5000], ['Sub/Deeper/apple', 64], ['a', 1], ['B', 0], ['sub2/x', 4097]],
    minis: Array.from({length: 300}, (_, i) => ['m' + i, 1 + (i * 37) % 4000]),
    large: [['huge', 3 << 20], ['tail', 10]],
};

for (const [name, entries] of Object.entries(files)) {
    const doc = CFB.utils.cfb_new();
    entries.forEach(([p, size], i) => CFB.utils.cfb_add(doc, '/' + p, pattern(size, i + 1)));
    const file = path.join(out, name + '.cfb');
    CFB.writeFile(doc, file);
    const back = CFB.read(fs.readFileSync(file), {type: 'buffer'});
    const expect = path.join(out, name + '.expect');
    fs.mkdirSync(expect, {recursive: true});
    back.FileIndex.forEach((entry, i) => {
        const rel = back.FullPaths[i].split('/').slice(1).join('/');
        if (entry.type === 5) return;
        if (entry.type === 1) fs.mkdirSync(path.join(expect, rel), {recursive: true});
        else if (entry.type === 2) {
            fs.mkdirSync(path.dirname(path.join(expect, rel)), {recursive: true});
            fs.writeFileSync(path.join(expect, rel), entry.content ? Buffer.from(entry.content) : Buffer.alloc(0));
        }
    });
}

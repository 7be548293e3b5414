// Reads FILE with the npm package cfb and compares it with the directory
// tree DIR: the same storages and streams, the same bytes.
// Usage: node compound_interop_cfb_check.js CFB_MODULE_DIR FILE DIR
const fs = require('fs');
const path = require('path');
const CFB = require(process.argv[2]);
const [file, root] = process.argv.slice(3);

const want = new Map();
(function walk(dir, rel) {
    for (const name of fs.readdirSync(dir)) {
        const full = path.join(dir, name), r = rel ? rel + '/' + name : name;
        if (fs.statSync(full).isDirectory()) {
            want.set(r + '/', null);
            walk(full, r);
        } else {
            want.set(r, fs.readFileSync(full));
        }
    }
})(root, '');

const doc = CFB.read(fs.readFileSync(file), {type: 'buffer'});
const got = new Map();
doc.FileIndex.forEach((entry, i) => {
    const rel = doc.FullPaths[i].split('/').slice(1).join('/');
    if (entry.type === 1) got.set(rel, null);
    else if (entry.type === 2) got.set(rel, entry.content ? Buffer.from(entry.content) : Buffer.alloc(0));
});
const problems = [];
for (const [name, data] of want) {
    if (!got.has(name)) problems.push('missing ' + name);
    else if (data !== null && (got.get(name) === null || !data.equals(got.get(name)))) problems.push('bytes differ: ' + name);
}
for (const name of got.keys()) if (!want.has(name)) problems.push('extra ' + name);
if (problems.length) {
    console.error(problems.slice(0, 10).join('\n'));
    process.exit(1);
}

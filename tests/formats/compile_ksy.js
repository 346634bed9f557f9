// Compiles a .ksy to a reader in LANGUAGE (python when not given) with
// kaitai-struct-compiler (the npm package, which has no command line of its
// own) after checking that every field, instance, parameter and type has a
// doc line.
// Usage: node compile_ksy.js FILE.ksy OUTDIR [LANGUAGE]
const fs = require('fs');
const path = require('path');
const yaml = require('js-yaml');
const KaitaiStructCompiler = require('kaitai-struct-compiler');

const ksy = yaml.load(fs.readFileSync(process.argv[2], 'utf8'));
const missing = [];
function check(where, type) {
  if (!type.doc) missing.push(where);
  for (const f of type.seq || []) if (!f.doc) missing.push(where + '.' + f.id);
  for (const [id, f] of Object.entries(type.instances || {})) if (!f.doc) missing.push(where + '.' + id);
  for (const p of type.params || []) if (!p.doc) missing.push(where + '(' + p.id + ')');
  for (const [id, t] of Object.entries(type.types || {})) check(where + '::' + id, t);
}
check(ksy.meta.id, ksy);
if (missing.length) {
  console.error('without a doc line: ' + missing.join(', '));
  process.exit(1);
}
const version = require(path.join(path.dirname(require.resolve('kaitai-struct-compiler')), 'package.json')).version;
const language = process.argv[4] || 'python';
new KaitaiStructCompiler().compile(language, ksy, null, false).then((files) => {
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(process.argv[3], name), text);
  console.log('kaitai-struct-compiler ' + version + ': ' + Object.keys(files).join(' '));
}).catch((e) => {
  console.error('kaitai-struct-compiler: ' + String(e));
  process.exit(1);
});

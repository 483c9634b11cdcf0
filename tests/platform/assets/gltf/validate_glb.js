// Validates glTF binary files with the Khronos glTF validator (npm package "gltf-validator").
// Usage: node validate_glb.js <path of the gltf-validator package> <file.glb>...
// Prints each file's errors and warnings; exits 1 when a file has errors, 2 when it cannot run.
'use strict';
const fs = require('fs');

const [packageDir, ...files] = process.argv.slice(2);
if (!packageDir || files.length === 0) {
  console.error('usage: node validate_glb.js <gltf-validator package dir> <file.glb>...');
  process.exit(2);
}
const validator = require(packageDir);

(async () => {
  let failed = false;
  for (const file of files) {
    const data = new Uint8Array(fs.readFileSync(file));
    const report = await validator.validateBytes(data, { maxIssues: 200 });
    const issues = report.issues;
    console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
                `${issues.numInfos} infos, ${issues.numHints} hints`);
    for (const m of issues.messages) {
      if (m.severity <= 1) {
        const level = m.severity === 0 ? 'error' : 'warning';
        console.log(`  ${level} ${m.code} ${m.pointer || ''}: ${m.message}`);
      }
    }
    if (issues.numErrors > 0) {
      failed = true;
    }
  }
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.error(`validator failed to run: ${e}`);
  process.exit(2);
});

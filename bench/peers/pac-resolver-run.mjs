// Runs one lookup with pac-resolver on node, the way our program is run:
//   node pac-resolver-run.mjs <pac file> <url>
// and prints the script's answer.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { QuickJS } from 'quickjs-wasi';
import { createPacResolver } from 'pac-resolver';

const [pacFile, url] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const wasm = readFileSync(require.resolve('quickjs-wasi/quickjs.wasm'));
const qjs = await QuickJS.create({ wasm });
const findProxyForURL = createPacResolver(qjs, readFileSync(pacFile));
console.log(await findProxyForURL(url));

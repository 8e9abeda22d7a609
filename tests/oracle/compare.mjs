// Compares our ES5 syntax checker with acorn, an independent ES5 parser.
//
//   [TARNWICK_CORPUS=<dir>] node tests/oracle/compare.mjs <path to syntax_oracle_driver> [--verbose]
//
// Takes every PAC and JavaScript fixture of the tree (tests/data/**) and, when
// the environment variable TARNWICK_CORPUS names a directory that exists, the
// corpus of real scripts there (CTest sets it from the CMake cache variable of
// the same name), makes
// broken variants of each (deleted, duplicated and swapped tokens, truncations,
// stray brackets and quotes) from a fixed seed, and runs both parsers on every
// text: the checker once over all texts through its driver, acorn with
// ecmaVersion 5 as a script. It reports how often they agree on whether a text
// parses and, when both refuse it, on the line and byte column of the first
// error, and exits with status 1 when the agreement on valid texts is below
// 100% or the agreement on positions below 99%.
//
// acorn counts columns in UTF-16 code units from 0; they are turned into
// bytes of the UTF-8 text from 1 before the comparison.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as acorn from 'acorn';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const corpusDir = process.env.TARNWICK_CORPUS ? path.resolve(process.env.TARNWICK_CORPUS) : null;
const fixtureDirs = [path.join(repo, 'tests', 'data'), ...(corpusDir ? [corpusDir] : [])];
const fixtureExtensions = new Set(['.pac', '.js', '.dat']);

// Variants per fixture, and a bound on the size of a fixture that is mutated:
// the largest real scripts hold operator chains tens of thousands of terms
// long, on which acorn's own recursion overflows, so they give no verdict.
const variantsPerFixture = Number(process.env.SYNTAX_ORACLE_VARIANTS ?? 120);
const maxFixtureBytes = 1 << 20;
const positionBar = 0.99;
const seed = 20240611;

const strays = ['(', ')', '[', ']', '{', '}', '"', "'", '/', ',', ';', ':', '.'];

// ---- inputs ----

function fixtures() {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        walk(full);
      } else if (fixtureExtensions.has(path.extname(entry.name))) {
        found.push(full);
      }
    }
  };
  for (const dir of fixtureDirs) {
    if (fs.existsSync(dir)) {
      walk(dir);
    }
  }
  return found.sort();
}

// A small deterministic generator (mulberry32), seeded per fixture so that
// adding a fixture does not change the variants of the others.
function generator(text) {
  let h = seed ^ 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h = Math.imul(h ^ text.charCodeAt(i), 16777619);
  }
  let state = h >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { below: (n) => Math.floor(next() * n) };
}

// Token ranges of a text, as far as acorn's tokenizer gets.
function tokensOf(text) {
  const tokens = [];
  try {
    for (const t of acorn.tokenizer(text, { ecmaVersion: 5 })) {
      tokens.push({ start: t.start, end: t.end });
    }
  } catch {
    // keep the tokens before the first lexical error
  }
  return tokens;
}

// A cut that does not split a surrogate pair.
function safeCut(text, at) {
  const c = text.charCodeAt(at - 1);
  return c >= 0xd800 && c <= 0xdbff ? at - 1 : at;
}

function mutate(text, tokens, rng) {
  const kinds = ['delete', 'duplicate', 'swap', 'truncate', 'stray'];
  const kind = tokens.length < 2 ? (tokens.length === 0 ? 'truncate' : 'stray') : kinds[rng.below(kinds.length)];
  const pick = () => tokens[rng.below(tokens.length)];
  switch (kind) {
    case 'delete': {
      const t = pick();
      return { kind, text: text.slice(0, t.start) + text.slice(t.end) };
    }
    case 'duplicate': {
      const t = pick();
      return { kind, text: text.slice(0, t.end) + ' ' + text.slice(t.start, t.end) + text.slice(t.end) };
    }
    case 'swap': {
      const i = rng.below(tokens.length - 1);
      const a = tokens[i];
      const b = tokens[i + 1];
      return {
        kind,
        text: text.slice(0, a.start) + text.slice(b.start, b.end) + text.slice(a.end, b.start) +
          text.slice(a.start, a.end) + text.slice(b.end),
      };
    }
    case 'truncate': {
      const at = tokens.length > 0 && rng.below(2) === 0 ? pick().start + 1 : rng.below(text.length + 1);
      return { kind, text: text.slice(0, safeCut(text, Math.min(at, text.length))) };
    }
    default: {
      const t = pick();
      const at = rng.below(2) === 0 ? t.start : t.end;
      const s = strays[rng.below(strays.length)];
      return { kind: 'stray', text: text.slice(0, at) + s + text.slice(at) };
    }
  }
}

// ---- the two parsers ----

function runChecker(driver, texts) {
  const chunks = [];
  for (const text of texts) {
    const bytes = Buffer.from(text, 'utf8');
    chunks.push(Buffer.from(`${bytes.length}\n`), bytes);
  }
  const run = spawnSync(driver, { input: Buffer.concat(chunks), maxBuffer: 1 << 28 });
  if (run.status !== 0) {
    throw new Error(`${driver} failed: ${run.error ?? run.stderr.toString()}`);
  }
  const lines = run.stdout.toString('utf8').split('\n');
  return texts.map((_, i) => {
    const line = lines[i];
    if (line === 'ok') {
      return { ok: true };
    }
    const [l, c, ...message] = line.split(' ');
    return { ok: false, line: Number(l), column: Number(c), message: message.join(' ') };
  });
}

const lineBreak = /\r\n?|\n|\u2028|\u2029/g;

// The byte column, from 1, of UTF-16 column `column` (from 0) of line `line`.
function byteColumn(text, line, column) {
  let start = 0;
  lineBreak.lastIndex = 0;
  for (let l = 1; l < line; l++) {
    const m = lineBreak.exec(text);
    start = m.index + m[0].length;
  }
  return Buffer.byteLength(text.slice(start, start + column), 'utf8') + 1;
}

function runAcorn(text) {
  try {
    acorn.parse(text, { ecmaVersion: 5, sourceType: 'script', locations: true });
    return { ok: true };
  } catch (e) {
    if (!(e instanceof SyntaxError) || !e.loc) {
      return { undecided: true }; // acorn's own stack overflowed
    }
    let column = e.loc.column;
    // acorn reports a regular-expression literal's errors one past its
    // opening slash; we report them at the slash, the token's start.
    if (/regular expression/i.test(e.message) && column > 0) {
      column -= 1;
    }
    return { ok: false, line: e.loc.line, column: byteColumn(text, e.loc.line, column), message: e.message };
  }
}

// ---- disagreements that are understood ----
//
// Each entry is a place where the two parsers are both right by their own
// conventions; a variant that falls into one counts as agreeing, and the
// counts are printed. Anything else is a real disagreement.
const explained = [
  {
    // ES5.1 allows an initialiser in `for (var x = 1 in o)` (the engine takes
    // it too); acorn refuses it for every edition.
    name: 'for-in declaration with an initialiser',
    test: (ours, theirs) => ours.ok && /for-in loop variable declaration may not have an initializer/.test(theirs.message),
  },
  {
    // A bad escape inside a string: acorn points at the escape, we point at
    // the string literal that holds it, the offending token.
    name: 'bad escape inside a string',
    test: (ours, theirs, text) =>
      !ours.ok && ours.line === theirs.line && ours.column < theirs.column &&
      /escape sequence|Octal literal/.test(theirs.message) && /^["']/.test(lineAt(text, ours.line, ours.column)),
  },
  {
    // A backslash outside a string that does not begin a complete \uXXXX
    // escape: acorn points at the character after it (or at the hex digits),
    // we at the backslash.
    name: 'backslash without a Unicode escape',
    test: (ours, theirs, text) =>
      !ours.ok && /Expecting Unicode escape sequence|Bad character escape sequence/.test(theirs.message) &&
      ours.line === theirs.line && ours.column < theirs.column && lineAt(text, ours.line, ours.column).startsWith('\\'),
  },
  {
    // acorn reads the token after a construct before it checks the
    // construct, and reads a `/` there as a regular expression when a
    // statement could begin with it; so the lexical error of that literal
    // comes first (`try {} /x`). We read that `/` as a regular expression only
    // when the grammar asks for one, so our error is the construct's, earlier.
    name: 'regular expression read ahead by acorn',
    test: (ours, theirs) =>
      !ours.ok && /regular expression/i.test(theirs.message) &&
      (ours.line < theirs.line || (ours.line === theirs.line && ours.column < theirs.column)),
  },
  {
    // acorn reads the token after a keyword or reserved word used as a name
    // (`var catch 08x`) before it refuses the word, so a lexical error in
    // that next token comes first; we refuse the word at once.
    name: 'reserved word refused after acorn read the next token',
    test: (ours, theirs) =>
      !ours.ok && /^Unexpected (token [a-z]+|reserved word)$/.test(ours.message) &&
      /Identifier directly after number|Unterminated|Invalid number|Unexpected character|escape/.test(theirs.message) &&
      (ours.line < theirs.line || (ours.line === theirs.line && ours.column < theirs.column)),
  },
  {
    // `0x` without digits: acorn points after `0x`, we at the number.
    name: 'hexadecimal number without digits',
    test: (ours, theirs) => !ours.ok && /Expected number in radix 16/.test(theirs.message) && ours.line === theirs.line,
  },
  {
    // A getter with parameters or a setter without exactly one: acorn reads
    // any parameter list and names the rule at the `(` (or reports what
    // follows the list), we report the token the grammar does not allow in
    // the list.
    name: 'accessor parameter count',
    test: (ours, theirs, text) =>
      !ours.ok && (/getter should have no params|setter should have exactly one param/.test(theirs.message) ||
        /\b(get|set)\s+[^\s(]+\s*\([^)]*$/.test(lineBefore(text, ours.line, ours.column))),
  },
];

// The text of line `line` before byte column `column`.
function lineBefore(text, line, column) {
  const bytes = Buffer.from(lineAt(text, line, 1), 'utf8');
  return bytes.subarray(0, column - 1).toString('utf8');
}

// The text from byte column `column` of line `line` to the end of that line.
function lineAt(text, line, column) {
  const bytes = Buffer.from(text, 'utf8');
  const latin = bytes.toString('latin1');
  const breaks = /\r\n?|\n|\xe2\x80[\xa8\xa9]/g;
  let offset = 0;
  for (let l = 1; l < line; l++) {
    const m = breaks.exec(latin);
    offset = m.index + m[0].length;
  }
  breaks.lastIndex = offset;
  const m = breaks.exec(latin);
  const end = m ? m.index : bytes.length;
  return bytes.subarray(offset + column - 1, end).toString('utf8');
}

// ---- the run ----

function main() {
  const driver = process.argv[2];
  const verbose = process.argv.includes('--verbose');
  if (!driver) {
    console.error('usage: node compare.mjs <syntax_oracle_driver> [--verbose]');
    process.exit(2);
  }
  const cases = [];
  let skipped = 0;
  for (const file of fixtures()) {
    const bytes = fs.readFileSync(file);
    if (bytes.length > maxFixtureBytes) {
      skipped++;
      continue;
    }
    const text = bytes.toString('utf8');
    const name = path.relative(repo, file);
    cases.push({ file: name, kind: 'original', text });
    const tokens = tokensOf(text);
    const rng = generator(text);
    for (let i = 0; i < variantsPerFixture; i++) {
      cases.push({ file: name, ...mutate(text, tokens, rng) });
    }
  }
  if (!corpusDir) {
    console.log('syntax oracle: TARNWICK_CORPUS is not set: the fixtures of the tree only');
  } else if (!fs.existsSync(corpusDir)) {
    console.log(`syntax oracle: no corpus at ${corpusDir} (TARNWICK_CORPUS): the fixtures of the tree only`);
  }
  const ours = runChecker(driver, cases.map((c) => c.text));

  const counts = { total: 0, undecided: 0, valid: 0, validAgree: 0, invalid: 0, positionAgree: 0 };
  const byCategory = new Map();
  const failures = [];
  cases.forEach((c, i) => {
    const theirs = runAcorn(c.text);
    if (theirs.undecided) {
      counts.undecided++;
      return;
    }
    counts.total++;
    const mine = ours[i];
    const valid = mine.ok || theirs.ok;
    let agree = valid ? mine.ok && theirs.ok : mine.line === theirs.line && mine.column === theirs.column;
    if (!agree && !theirs.ok) {
      const category = explained.find((e) => e.test(mine, theirs, c.text));
      if (category) {
        byCategory.set(category.name, (byCategory.get(category.name) ?? 0) + 1);
        agree = true;
      }
    }
    counts[valid ? 'valid' : 'invalid']++;
    if (agree) {
      counts[valid ? 'validAgree' : 'positionAgree']++;
    } else {
      failures.push({ c, mine, theirs });
    }
  });

  const rate = (a, b) => (b === 0 ? 1 : a / b);
  const percent = (r) => `${(100 * r).toFixed(2)}%`;
  const validRate = rate(counts.validAgree, counts.valid);
  const positionRate = rate(counts.positionAgree, counts.invalid);
  console.log(`syntax oracle: ${counts.total} texts from ${new Set(cases.map((c) => c.file)).size} fixtures` +
    ` (${skipped} fixtures over ${maxFixtureBytes} bytes skipped, ${counts.undecided} texts acorn could not decide)`);
  console.log(`  valid texts:  ${counts.validAgree}/${counts.valid} agree (${percent(validRate)})`);
  console.log(`  error places: ${counts.positionAgree}/${counts.invalid} agree (${percent(positionRate)})`);
  for (const [name, n] of byCategory) {
    console.log(`  explained: ${name}: ${n}`);
  }
  const shown = verbose ? failures : failures.slice(0, 20);
  for (const { c, mine, theirs } of shown) {
    const describe = (r) => (r.ok ? 'ok' : `${r.line}:${r.column} ${r.message}`);
    console.log(`  differs: ${c.file} (${c.kind}): ours ${describe(mine)} | acorn ${describe(theirs)}`);
    if (verbose) {
      const at = mine.ok ? theirs : mine;
      console.log(`    ${JSON.stringify(lineAt(c.text, at.line, 1).split(/\r\n?|\n/)[0].slice(0, 160))}`);
    }
  }
  if (validRate < 1 || positionRate < positionBar) {
    console.log('syntax oracle: FAILED');
    process.exit(1);
  }
  console.log('syntax oracle: passed');
}

main();

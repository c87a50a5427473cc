// Whether the Node.js running this script is one that every package of a lock file
// installed on this machine accepts (the "engines.node" ranges of its packages,
// optional ones too: npm leaves out an optional package whose range refuses the
// running Node, such as a tool's native part, and the tool then fails).
//   node scripts/node-fits.js LOCK_FILE
// Exits 0 when it fits; otherwise prints the packages that refuse it and exits 1.
// Plain CommonJS of old Node versions: it runs on whatever Node the machine has.
'use strict';

const fs = require('fs');

// [major, minor, patch] of "1.2.3" (a leading "v" and any "-pre"/"+build" ignored).
function parseVersion(text) {
  const parts = String(text).trim().replace(/^v/, '').split(/[-+]/)[0].split('.');
  return [0, 1, 2].map(function (i) {
    return Number(parts[i] || 0);
  });
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// A version that may leave out parts or write them as x, X or *: its parts, and
// how many of them are given.
function parsePartial(text) {
  const parts = text.replace(/^v/, '').split(/[-+]/)[0].split('.');
  const numbers = [];
  for (let i = 0; i < 3 && i < parts.length; i++) {
    if (!/^\d+$/.test(parts[i])) break;
    numbers.push(Number(parts[i]));
  }
  const given = numbers.length;
  while (numbers.length < 3) numbers.push(0);
  return { numbers: numbers, given: given };
}

// The first version past every version the partial one stands for (1.2 -> 1.3.0).
function pastPartial(p) {
  if (p.given === 0) return null;
  const next = p.numbers.slice(0, p.given);
  next[p.given - 1] += 1;
  while (next.length < 3) next.push(0);
  return next;
}

// One comparator ("^20.19.0", ">=22", "18", "*") as a [low, high) interval of
// versions: low included, high excluded; null for no bound.
function interval(comparator) {
  const match = /^(\^|~|>=|<=|>|<|=)?(.*)$/.exec(comparator);
  const op = match[1] || '=';
  const p = parsePartial(match[2]);
  const v = p.numbers;
  if (p.given === 0) return op === '<' || op === '>' ? { low: [0, 0, 0], high: [0, 0, 0] } : { low: null, high: null };
  switch (op) {
    case '=':
      return { low: v, high: p.given === 3 ? [v[0], v[1], v[2] + 1] : pastPartial(p) };
    case '>=':
      return { low: v, high: null };
    case '>':
      return { low: p.given === 3 ? [v[0], v[1], v[2] + 1] : pastPartial(p), high: null };
    case '<':
      return { low: null, high: v };
    case '<=':
      return { low: null, high: p.given === 3 ? [v[0], v[1], v[2] + 1] : pastPartial(p) };
    case '~':
      return { low: v, high: p.given === 1 ? [v[0] + 1, 0, 0] : [v[0], v[1] + 1, 0] };
    default: {
      // ^: the left-most part that is not zero (of those given) stays.
      let high;
      if (v[0] > 0 || p.given === 1) high = [v[0] + 1, 0, 0];
      else if (v[1] > 0 || p.given === 2) high = [0, v[1] + 1, 0];
      else high = [0, 0, v[2] + 1];
      return { low: v, high: high };
    }
  }
}

function inInterval(version, range) {
  return (!range.low || compare(version, range.low) >= 0) && (!range.high || compare(version, range.high) < 0);
}

// Whether VERSION satisfies RANGE, in npm's range syntax (sets joined by "||", each
// a list of comparators, or "A - B").
function satisfies(version, range) {
  const v = parseVersion(version);
  return String(range)
    .split('||')
    .some(function (set) {
      set = set.trim().replace(/(\^|~|>=|<=|>|<|=)\s+/g, '$1');
      const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(set);
      const comparators = hyphen ? ['>=' + hyphen[1], '<=' + hyphen[2]] : set.split(/\s+/).filter(Boolean);
      if (comparators.length === 0) return true;
      return comparators.every(function (c) {
        return inInterval(v, interval(c));
      });
    });
}

// Whether a package's os, cpu or libc list ("linux", "!win32") lets it be installed here.
function allows(list, value) {
  if (!list || value === undefined) return true;
  list = [].concat(list);
  if (list.indexOf('!' + value) >= 0) return false;
  const wanted = list.filter(function (item) {
    return item.charAt(0) !== '!';
  });
  return wanted.length === 0 || wanted.indexOf(value) >= 0;
}

// The packages of LOCK (a package-lock.json's contents) installed on PLATFORM
// ({ os, cpu, libc }) whose engines.node refuses VERSION: [{ name, range }].
function unmet(lock, version, platform) {
  const packages = lock.packages || {};
  const refused = [];
  Object.keys(packages).forEach(function (path) {
    const entry = packages[path];
    const range = entry.engines && entry.engines.node;
    if (!range || entry.link) return;
    if (!allows(entry.os, platform.os) || !allows(entry.cpu, platform.cpu) || !allows(entry.libc, platform.libc))
      return;
    if (!satisfies(version, range)) refused.push({ name: path.replace(/^.*node_modules\//, '') || '(root)', range: range });
  });
  return refused;
}

function thisPlatform() {
  let libc;
  if (process.platform === 'linux' && process.report && typeof process.report.getReport === 'function') {
    libc = process.report.getReport().header.glibcVersionRuntime ? 'glibc' : 'musl';
  }
  return { os: process.platform, cpu: process.arch, libc: libc };
}

module.exports = { satisfies: satisfies, unmet: unmet };

if (require.main === module) {
  const lock = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const refused = unmet(lock, process.version, thisPlatform());
  if (refused.length > 0) {
    console.log('Node.js ' + process.version + ' is refused by ' + refused.length + ' packages of ' + process.argv[2] + ':');
    refused.slice(0, 5).forEach(function (r) {
      console.log('  ' + r.name + ' (node ' + r.range + ')');
    });
    if (refused.length > 5) console.log('  and ' + (refused.length - 5) + ' more');
    process.exit(1);
  }
}

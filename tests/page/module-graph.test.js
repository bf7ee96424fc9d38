// The page's modules import each other without cycles: in a cycle, whichever module the browser
// evaluates first sees the other's bindings before they exist.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

const pageDir = path.resolve(import.meta.dirname, '../../page');

function pageModules(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'assets' || entry.name === 'fonts' ? [] : pageModules(full);
    return entry.name.endsWith('.js') ? [full] : [];
  });
}

// Static imports, side-effect imports and re-exports with a relative specifier.
function relativeImports(file) {
  const source = readFileSync(file, 'utf8');
  const pattern = /^\s*(?:import|export)\b(?:[^'";]*?from)?\s*['"](\.{1,2}\/[^'"]+)['"]/gm;
  const specifiers = [...source.matchAll(pattern)].map((m) => m[1]);
  return specifiers.map((s) => path.resolve(path.dirname(file), s));
}

function findCycle(graph) {
  const state = new Map(); // 1: on the current path, 2: done
  const trail = [];
  const visit = (node) => {
    state.set(node, 1);
    trail.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 1) return [...trail.slice(trail.indexOf(next)), next];
      if (!state.has(next)) {
        const cycle = visit(next);
        if (cycle) return cycle;
      }
    }
    trail.pop();
    state.set(node, 2);
    return null;
  };
  for (const node of graph.keys()) {
    if (!state.has(node)) {
      const cycle = visit(node);
      if (cycle) return cycle;
    }
  }
  return null;
}

test('no page module imports itself through others', () => {
  const graph = new Map(pageModules(pageDir).map((file) => [file, relativeImports(file)]));
  assert.ok(graph.size > 10, `found only ${graph.size} modules under ${pageDir}`);
  const cycle = findCycle(graph);
  assert.equal(cycle, null, cycle && `import cycle: ${cycle.map((f) => path.relative(pageDir, f)).join(' -> ')}`);
});

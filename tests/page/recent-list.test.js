import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseRecentList, addRecent, recentCountText } from '../../page/app/recent-list.js';

test('stored recent list: only a JSON array of strings counts', () => {
  const cases = [
    [null, []], ['', []], ['not json', []], ['{"a":1}', []], ['"582 194 301"', []], ['null', []],
    ['[1,2]', []], ['["582 194 301", null]', []], ['[]', []],
    ['["582 194 301","111 222 333"]', ['582 194 301', '111 222 333']],
    ['["1","2","3","4","5","6"]', ['1', '2', '3', '4', '5']],
  ];
  for (const [text, list] of cases) assert.deepEqual(parseRecentList(text), list, String(text));
});

test('adding to the recent list: newest first, known ids keep their place, at most five', () => {
  assert.deepEqual(addRecent([], '582 194 301'), ['582 194 301']);
  assert.equal(addRecent(['a', 'b', 'c'], 'b'), null, 'a listed id changes nothing');
  assert.deepEqual(addRecent(['5', '4', '3', '2', '1'], '6'), ['6', '5', '4', '3', '2'], 'a sixth id drops the oldest');
  assert.deepEqual(addRecent(['582 194 301'], '582194301'), ['582194301', '582 194 301'], 'ids compare as exact strings');
});

test('recent count text', () => {
  assert.equal(recentCountText([]), '0 lagret');
  assert.equal(recentCountText(['a', 'b']), '2 lagret');
});

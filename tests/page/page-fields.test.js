import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isPageTextField } from '../../page/app/page-fields.js';

test('only the page\'s own text fields keep the operator\'s typing', () => {
  const cases = [
    [{ tagName: 'INPUT', type: 'text' }, true],
    [{ tagName: 'INPUT', type: '' }, true],
    [{ tagName: 'INPUT', type: 'password' }, true],
    [{ tagName: 'TEXTAREA' }, true],
    [{ tagName: 'TEXTAREA', dataset: { hostKeys: '' } }, false],
    [{ tagName: 'DIV', isContentEditable: true }, true],
    [{ tagName: 'BUTTON' }, false],
    [{ tagName: 'INPUT', type: 'submit' }, false],
    [{ tagName: 'INPUT', type: 'checkbox' }, false],
    [{ tagName: 'INPUT', type: 'file' }, false],
    [{ tagName: 'DIV' }, false],
    [{ tagName: 'BODY' }, false],
    [null, false],
    [undefined, false],
  ];
  for (const [target, expected] of cases) assert.equal(isPageTextField(target), expected, JSON.stringify(target));
});

// Layout checks run inside the operator's page: every visible control is on screen and nothing
// lies over it where a person would press it, and nothing scrolls sideways.
//
//   const problems = await page.evaluate(layoutProblems, '#session-overlay');   // [] when right

// Runs in the page. `scope` is a selector: only controls inside it are checked.
export function layoutProblems(scope) {
  const root = document.querySelector(scope) ?? document.body;
  const problems = [];
  const scroller = document.scrollingElement;
  if (scroller.scrollWidth > innerWidth) problems.push(`the page scrolls sideways: ${scroller.scrollWidth} > ${innerWidth}`);
  for (const el of root.querySelectorAll('*')) {
    const style = getComputedStyle(el);
    if (/(auto|scroll)/.test(style.overflowX) && el.scrollWidth > el.clientWidth + 1) {
      problems.push(`#${el.id || el.className} scrolls sideways: ${el.scrollWidth} > ${el.clientWidth}`);
    }
  }
  const controls = root.querySelectorAll(
    'button, a[href], input:not([type=hidden]):not([type=file]), select, textarea:not([data-host-keys]), h1, #local-desk-id, #local-passcode, #status-pill',
  );
  const name = (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''} "${(el.textContent || el.placeholder || el.title || '').trim().slice(0, 30)}"`;
  const shown = (el) => {
    // A closed drawer waits beside the screen on purpose.
    if (el.getClientRects().length === 0 || el.closest('#session-drawer:not(.active)')) return false;
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.visibility === 'hidden' || Number(s.opacity) === 0) return false;
    }
    return true;
  };
  // Texts are checked where their letters are, which may reach beyond a box that shrank.
  const isText = (el) => el.matches('h1, #local-desk-id, #local-passcode');
  const boxOf = (el) => {
    if (!isText(el)) return el.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(el);
    return range.getBoundingClientRect();
  };
  for (const el of controls) {
    if (!shown(el)) continue;
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = boxOf(el);
    if (r.width === 0 || r.height === 0) continue;
    if (r.left < -0.5 || r.right > innerWidth + 0.5 || r.top < -0.5 || r.bottom > innerHeight + 0.5) {
      problems.push(`${name(el)} is off screen: ${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)} in ${innerWidth}x${innerHeight}`);
      continue;
    }
    // Where a person presses: the middle and the middle of each half.
    for (const [fx, fy] of [[0.5, 0.5], [0.25, 0.5], [0.75, 0.5]]) {
      const x = r.left + r.width * fx;
      const y = r.top + r.height * fy;
      const hit = document.elementFromPoint(x, y);
      if (hit && (hit === el || el.contains(hit))) continue;
      // A label or heading may sit inside a control; what matters is that nothing else lies on it.
      if (hit && hit.contains(el) && !['BUTTON', 'A', 'INPUT', 'SELECT', 'TEXTAREA'].includes(hit.tagName)) continue;
      problems.push(`${name(el)} is covered at ${Math.round(x)},${Math.round(y)} by ${hit ? name(hit) : 'nothing'}`);
      break;
    }
  }
  const id = document.getElementById('local-desk-id');
  if (id && shown(id) && boxOf(id).height > parseFloat(getComputedStyle(id).fontSize) * 1.8) {
    problems.push(`the ID "${id.textContent}" wraps`);
  }
  return problems;
}

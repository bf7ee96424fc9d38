// What keeps a page repainting while nothing happens: animations that never end. Without a GPU
// each one redraws the whole view every frame. An expression, so it runs in Playwright pages and
// through the desktop app's debugging client alike; it lists the endless ones by animation and element.
export const ENDLESS_ANIMATIONS = `document.getAnimations()
  .filter((a) => a.effect?.getComputedTiming().endTime === Infinity)
  .map((a) => (a.animationName ?? a.transitionProperty ?? 'script animation') + ' on ' +
    (a.effect.target?.id || a.effect.target?.className || a.effect.target?.tagName))`;

// Style rules that would start an endless animation on any element that matches them, shown or not.
export const ENDLESS_STYLE_RULES = `[...document.styleSheets].flatMap((sheet) => {
  const rules = [];
  const walk = (list) => { for (const r of list) { if (r.cssRules) walk(r.cssRules); if (r.style?.animationIterationCount?.includes('infinite') || /\\binfinite\\b/.test(r.style?.animation ?? '')) rules.push(r.selectorText); } };
  walk(sheet.cssRules);
  return rules;
})`;

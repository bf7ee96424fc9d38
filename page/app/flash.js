// Brief accent border as feedback for icon buttons without a text of their own.
export function flashButton(button) {
  if (!button) return;
  const previous = button.style.borderColor;
  button.style.borderColor = 'var(--accent-blue)';
  setTimeout(() => {
    button.style.borderColor = previous;
  }, 300);
}

// Building the page's own markup. Every text goes in as a text node, so a name such as
// "</script><img src=x onerror=...>" shows as those characters and runs nothing.
export function el(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'class') element.className = value;
    else if (key === 'style') Object.assign(element.style, value);
    else if (key.startsWith('on')) element.addEventListener(key.slice(2), value);
    else element.setAttribute(key, value);
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    element.append(typeof child === 'string' || typeof child === 'number' ? document.createTextNode(String(child)) : child);
  }
  return element;
}

// A swatch of an object's colour (a three.js Color or a CSS colour).
export function swatch(colour) {
  const css = typeof colour === 'string' ? colour : `#${colour.getHexString()}`;
  return el('span', { class: 'swatch', style: { background: css } });
}

export function checkbox(label, checked, onChange, extra = null) {
  const input = el('input', { type: 'checkbox' });
  input.checked = checked;
  input.addEventListener('change', () => onChange(input.checked));
  return el('label', { class: 'toggle' }, input, extra, el('span', {}, label));
}

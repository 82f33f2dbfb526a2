// Reading what the tools embedded in the page: JSON and binary blobs in <script> elements of
// types the browser does not run. Text from the scene (names, messages) is only ever handed to
// the page as text nodes (see dom.js), never parsed as markup.

// The JSON of the element with this id.
export function readJson(id) {
  const element = document.getElementById(id);
  if (!element) throw new Error(`the page has no ${id} data`);
  return JSON.parse(element.textContent);
}

function decodeBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The bytes of the base64 elements with these ids, one after the other, in one ArrayBuffer.
export function readBytes(ids) {
  const parts = ids.map((id) => {
    const element = document.getElementById(id);
    if (!element) throw new Error(`the page has no ${id} data`);
    // Both decoders skip white space, so the text is handed over as it stands.
    return decodeBase64(element.textContent);
  });
  if (parts.length === 1 && parts[0].byteOffset === 0 && parts[0].byteLength === parts[0].buffer.byteLength)
    return parts[0].buffer;
  const total = parts.reduce((sum, part) => sum + part.byteLength, 0);
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.byteLength;
  }
  return bytes.buffer;
}

// Polygons as the tools write them: little-endian uint32s, the polygon count, then per polygon
// its point count and its point numbers. Kept as those words (a million polygons are a million
// small arrays otherwise); polygonIndices() reads them.
export function readPolygons(id) {
  return new Uint32Array(readBytes([id]));
}

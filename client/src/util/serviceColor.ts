// One colour per service, derived from its name alone, so a service keeps
// its colour in every trace, list and chart without any shared state.
//
// The name picks a hue; lightness and chroma are fixed in the OKLCH space,
// where equal lightness looks equally bright whatever the hue. That keeps
// every service colour readable as text on the page background of its
// scheme (at least 4.5:1), dark or light.

const LIGHT_LIGHTNESS = 0.5;
const DARK_LIGHTNESS = 0.78;
const CHROMA = 0.15;

// FNV-1a over the UTF-16 code units with a final mix, so names that share
// a prefix (api-1, api-2) still land apart on the colour wheel.
export function serviceHue(name: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < name.length; i++) {
    hash ^= name.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  hash ^= hash >>> 16;
  hash = Math.imul(hash, 0x85ebca6b);
  hash ^= hash >>> 13;
  hash = Math.imul(hash, 0xc2b2ae35);
  hash ^= hash >>> 16;
  return (hash >>> 0) % 360;
}

const cache = new Map<string, string>();

// A #rrggbb colour for the service in the light or dark scheme.
export function serviceColor(name: string, dark: boolean): string {
  const key = `${dark ? 'd' : 'l'}${name}`;
  let colour = cache.get(key);
  if (colour === undefined) {
    colour = oklchToHex(dark ? DARK_LIGHTNESS : LIGHT_LIGHTNESS, CHROMA, serviceHue(name));
    if (cache.size > 1000) cache.clear();
    cache.set(key, colour);
  }
  return colour;
}

// Styles for DOM elements: CSS picks the scheme's colour from the two
// custom properties (see .service-colour in the stylesheet).
export function serviceColorVars(name: string): Record<string, string> {
  return { '--service-light': serviceColor(name, false), '--service-dark': serviceColor(name, true) };
}

// Relative luminance of a #rrggbb colour, as contrast ratios use it.
export function relativeLuminance(hex: string): number {
  const channel = (offset: number) => {
    const value = parseInt(hex.slice(offset, offset + 2), 16) / 255;
    return value <= 0.04045 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

export function contrastRatio(a: string, b: string): number {
  const [light, dark] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// Lowers the chroma until the colour fits in sRGB, so clipping never
// shifts its lightness.
function oklchToHex(lightness: number, chroma: number, hueDegrees: number): string {
  const hue = (hueDegrees * Math.PI) / 180;
  for (let c = chroma; c >= 0; c -= 0.005) {
    const rgb = oklabToLinearSrgb(lightness, c * Math.cos(hue), c * Math.sin(hue));
    if (rgb.every((v) => v >= -1e-6 && v <= 1 + 1e-6)) return toHex(rgb);
  }
  return toHex(oklabToLinearSrgb(lightness, 0, 0));
}

function oklabToLinearSrgb(l: number, a: number, b: number): [number, number, number] {
  const l_ = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m_ = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s_ = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  return [
    4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_,
    -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
    -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_,
  ];
}

function toHex(linear: [number, number, number]): string {
  return `#${linear
    .map((v) => {
      const clamped = Math.min(1, Math.max(0, v));
      const encoded = clamped <= 0.0031308 ? clamped * 12.92 : 1.055 * clamped ** (1 / 2.4) - 0.055;
      return Math.round(encoded * 255)
        .toString(16)
        .padStart(2, '0');
    })
    .join('')}`;
}

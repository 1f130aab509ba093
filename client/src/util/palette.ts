// Series colours for canvas drawing (charts), chosen to stay apart in both
// colour schemes. The DOM uses the matching --series-N custom properties.
const LIGHT = ['#3b5bdb', '#e8590c', '#2b8a3e', '#c2255c', '#1098ad', '#7048e8', '#a87d00', '#5c940d', '#d9480f', '#495057'];
const DARK = ['#74a0ff', '#ff922b', '#69db7c', '#f783ac', '#3bc9db', '#b197fc', '#ffd43b', '#a9e34b', '#ff8787', '#ced4da'];

export function prefersDark(): boolean {
  return typeof window !== 'undefined' && window.matchMedia?.('(prefers-color-scheme: dark)').matches;
}

export function seriesColor(index: number, dark: boolean): string {
  const palette = dark ? DARK : LIGHT;
  return palette[index % palette.length];
}

import { useEffect, useState } from 'react';
import { prefersDark } from './palette';

// True while the operating system asks for dark colours; follows changes.
export function useDarkScheme(): boolean {
  const [dark, setDark] = useState(prefersDark);
  useEffect(() => {
    const query = window.matchMedia?.('(prefers-color-scheme: dark)');
    if (!query) return;
    const onChange = () => setDark(query.matches);
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, []);
  return dark;
}

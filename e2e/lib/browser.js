// Debian's Chromium through playwright-core (never a downloaded browser), and
// screenshots under e2e/test-output/ for a reviewer to look at.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { startKelvra } from './kelvra.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const outputDir = path.resolve(here, '../test-output');

export const chromiumPath = process.env.CHROMIUM_BIN || '/usr/bin/chromium';

export async function launchChromium() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-dev-shm-usage',
    ],
  });
}

// Saves test-output/<name>.png; returns the file path.
export async function screenshot(page, name) {
  fs.mkdirSync(outputDir, { recursive: true });
  const file = path.join(outputDir, `${name}.png`);
  // Finished animations: a panel caught mid-slide would hide what it shows.
  await page.screenshot({ path: file, fullPage: true, animations: 'disabled' });
  return file;
}

// Starts kelvra again on the ports of an earlier run, so open pages can find
// it where they left it.
export async function restartOnSamePorts(previous) {
  return startKelvra({ ports: previous.ports });
}

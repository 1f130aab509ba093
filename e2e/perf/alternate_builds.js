// Runs a perf script once per executable and round, alternating the builds
// round by round so that their figures come from the same minutes of a noisy
// machine. Each run is a child process of `script` with PERF_ONE=1 and
// KELVRA_BIN set (the kelvra library reads it once); its last output line is
// its result as JSON.
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import { fileURLToPath } from 'node:url';

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Prints `describe(result)` for every run and returns the results by executable.
export function alternateBuilds(scriptUrl, { rounds, usage, describe }) {
  const binaries = process.argv.slice(2);
  if (binaries.length === 0) {
    console.error(usage);
    process.exit(2);
  }
  const script = fileURLToPath(scriptUrl);
  const results = Object.fromEntries(binaries.map((b) => [b, []]));
  for (let round = 0; round < rounds; round++) {
    for (const binary of binaries) {
      const out = execFileSync(process.execPath, [script], { env: { ...process.env, PERF_ONE: '1', KELVRA_BIN: binary } });
      const r = JSON.parse(out.toString().trim().split('\n').pop());
      results[binary].push(r);
      console.log(`round ${round + 1} ${binary}: ${describe(r)} (load ${os.loadavg()[0].toFixed(2)})`);
    }
  }
  return results;
}

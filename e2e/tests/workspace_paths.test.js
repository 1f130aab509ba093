// The workspace root and the two file paths reach the audit and dashboard
// routes exactly as set: relative paths under the root, blanks kept, and a
// path leading out of the workspace refused in favour of the default.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { getJson, startKelvra } from '../lib/kelvra.js';

const report = (service) =>
  JSON.stringify({
    schema_version: 1,
    kind: 'otel-audit',
    meta: { service_name: service, status: 'Pass' },
    current_instrumentation: { spans: [1] },
    findings: [],
  });

test('KELVRA_WORKSPACE_ROOT, KELVRA_AUDIT_REPORT and KELVRA_DASHBOARDS_PREVIEW', async () => {
  const workspace = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-e2e-paths-'));
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-e2e-outside-'));
  fs.mkdirSync(path.join(workspace, 'reports'));
  fs.writeFileSync(path.join(workspace, 'reports', 'audit.json'), report('configured'));
  fs.writeFileSync(path.join(workspace, ' spec.json'), JSON.stringify({ schemaVersion: 1, groups: [{ name: 'G' }] }));
  fs.writeFileSync(path.join(outside, 'audit.json'), report('outside'));

  const runs = [
    { env: { KELVRA_AUDIT_REPORT: 'reports/audit.json', KELVRA_DASHBOARDS_PREVIEW: ' spec.json' },
      source: 'audit.json', service: 'configured', preview: ' spec.json' },
    { env: { KELVRA_AUDIT_REPORT: path.join(outside, 'audit.json'), KELVRA_DASHBOARDS_PREVIEW: '../spec.json' },
      source: 'otel-audit.json', service: undefined, preview: 'dashboards.preview.json' },
  ];
  try {
    for (const run of runs) {
      const kelvra = await startKelvra({ env: { KELVRA_WORKSPACE_ROOT: workspace, ...run.env } });
      try {
        const score = await getJson(kelvra, '/api/audit/score');
        assert.equal(score.source, run.source);
        assert.equal(score.serviceName, run.service);
        assert.equal(score.available, run.service !== undefined);
        const preview = await getJson(kelvra, '/api/dashboards/preview');
        assert.equal(preview.source, run.preview);
        assert.equal(preview.available, run.preview === ' spec.json');
        assert.ok(!JSON.stringify([score, preview]).includes(workspace), 'no full paths in answers');
        if (run.service === undefined) {
          assert.match(kelvra.stderr(), /\[audit\] rejected report path outside workspace root: /);
          assert.match(kelvra.stderr(), /\[dashboards\] rejected spec path with traversal component: \.\.\/spec\.json/);
        }
      } finally {
        const { code } = await kelvra.stop();
        assert.equal(code, 0);
      }
    }
  } finally {
    fs.rmSync(workspace, { recursive: true, force: true });
    fs.rmSync(outside, { recursive: true, force: true });
  }
});

// `kelvra install` into a temporary home, then what an agent does with it:
// start the MCP server exactly as the written configuration says (JSON for
// Claude Code, the TOML block for Codex) and list its tools with the official
// MCP SDK; and run the installed skill scripts against that server, whose
// audit score and dashboard preview must read what the scripts wrote.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { endpointsFor, freePorts, getJson, kelvraBinary, kelvraEnv } from '../lib/kelvra.js';
import { baseToolNames, mcpClient, sendTelemetry } from '../lib/mcp.js';

const run = promisify(execFile);
const BIG = { maxBuffer: 16 * 1024 * 1024 };

let home;
let workspace;
let installOutput;

before(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-install-home-'));
  workspace = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-install-ws-'));
  const { stdout } = await run(kelvraBinary, ['install', '--target=claude-code,codex'], {
    ...BIG,
    env: { ...process.env, HOME: home, KELVRA_DISABLE_SHARED_ONDREL_DETECTION: '1' },
  });
  installOutput = stdout;
});

after(() => {
  fs.rmSync(home, { recursive: true, force: true });
  fs.rmSync(workspace, { recursive: true, force: true });
});

// The command and arguments the agent's configuration holds.
function configuredServer(target) {
  if (target === 'claude-code') {
    const entry = JSON.parse(fs.readFileSync(path.join(home, '.claude.json'), 'utf8')).mcpServers.kelvra;
    return { command: entry.command, args: entry.args };
  }
  const toml = fs.readFileSync(path.join(home, '.codex/config.toml'), 'utf8');
  const block = toml.slice(toml.indexOf('# BEGIN KELVRA MCP CONFIG'), toml.indexOf('# END KELVRA MCP CONFIG'));
  // A TOML basic string of a plain path reads like a JSON string.
  const command = JSON.parse(block.match(/^command = (".*")$/m)[1]);
  const args = JSON.parse(block.match(/^args = (\[.*\])$/m)[1]);
  return { command, args };
}

// Starts the configured server the way an agent does: its command and
// arguments, in the project folder, over stdio. Ports are set so the test
// never needs 3000, 4317 and 4318 to be free.
async function startConfigured(target) {
  const { command, args } = configuredServer(target);
  const ports = await freePorts();
  const transport = new StdioClientTransport({
    command,
    args,
    cwd: workspace,
    env: kelvraEnv(ports, { HOME: home, KELVRA_WORKSPACE_ROOT: workspace }),
    stderr: 'pipe',
  });
  const client = mcpClient();
  await client.connect(transport);
  return { client, command, kelvra: endpointsFor(ports) };
}

const python = (script, args, options = {}) =>
  run('python3', ['-B', path.join(home, '.claude/skills', script), ...args], { ...BIG, ...options });

test('install prints its progress for both agents and lays out skills and links', () => {
  for (const target of ['claude-code', 'codex']) {
    assert.match(installOutput, new RegExp(`Done\\. Restart ${target} to activate the MCP server\\.`));
  }
  assert.match(installOutput, /Weaver runtime installed\./);
  for (const root of ['.claude/skills', '.codex/skills']) {
    assert.equal(fs.readlinkSync(path.join(home, root, 'otel-verify')), 'kelvra/otel-verify');
    const skill = fs.readFileSync(path.join(home, root, 'otel-verify/SKILL.md'), 'utf8');
    assert.match(skill, /^---\nname: otel-verify\ndescription: /);
    assert.equal(fs.statSync(path.join(home, root, 'kelvra/kelvra')).mode & 0o777, 0o755);
    assert.equal(fs.statSync(path.join(home, root, 'kelvra/weaver')).mode & 0o777, 0o755);
  }
});

for (const target of ['claude-code', 'codex']) {
  test(`the ${target} configuration starts kelvra over stdio and the SDK lists its tools`, async () => {
    const { client, command, kelvra } = await startConfigured(target);
    try {
      assert.equal(command, path.join(home, target === 'codex' ? '.codex' : '.claude', 'skills/kelvra/kelvra'));
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name).slice(0, baseToolNames.length), baseToolNames);
      const status = await client.callTool({ name: 'ondrel_status', arguments: {} });
      assert.equal(JSON.parse(status.content[0].text).endpoints.rest, kelvra.baseUrl);
    } finally {
      await client.close();
    }
  });
}

describe('the installed skill scripts with the configured server', () => {
  let client;
  let kelvra;
  let providers = [];

  before(async () => {
    ({ client, kelvra } = await startConfigured('claude-code'));
  });
  after(async () => {
    for (const p of providers) await p.shutdown();
    await client?.close();
  });

  test('the audit report the scripts write is the one kelvra scores', async () => {
    await python('otel-audit/scripts/audit_report.py', ['--workspace', workspace, 'init', '--service', 'shop']);
    const reportPath = path.join(workspace, '.observe/otel-audit.json');
    const report = JSON.parse(fs.readFileSync(reportPath, 'utf8'));
    report.current_instrumentation.spans = ['HTTP server spans'];
    report.current_instrumentation.incident_readiness[0].status = 'covered';
    report.current_instrumentation.incident_readiness[1].status = 'partial';
    report.findings = [{ id: 'F1', title: 'No metrics', severity: 'high', status: 'proposed', area: 'metrics' }];
    report.anti_patterns = ['ids in span names'];
    fs.writeFileSync(reportPath, JSON.stringify(report, null, 2));

    const { stdout } = await python('otel-audit/scripts/audit_report.py', ['--workspace', workspace, 'finalize']);
    const scoreByScript = Number(stdout.match(/score (\d+) \/ 100/)[1]);
    const { stdout: scored } = await python('otel-audit/scripts/audit_report.py', ['--workspace', workspace, 'score']);

    const summary = await getJson(kelvra, '/api/audit/score');
    assert.equal(summary.available, true, summary.message);
    assert.equal(summary.serviceName, 'shop');
    assert.equal(summary.hasHtmlReport, true);
    assert.equal(summary.score, scoreByScript);
    const fromScript = JSON.parse(scored);
    assert.deepEqual(summary.breakdown, fromScript.breakdown);
    assert.deepEqual(summary.gaps, fromScript.gaps);
    assert.deepEqual(summary.antiPatterns, fromScript.antiPatterns);
  });

  test('the chart programs read by the script are the queries the preview shows', async () => {
    const programs = [
      "data('http.server.request.duration', filter=filter('service.name', 'shop') and not filter('http.route', '/healthz')).percentile(pct=95).publish(label='A')",
      "data('shop.orders', filter=filter('service.name', 'shop', 'shop-eu') and filter('env', '${env}')).sum()",
      "data('q', filter=not (filter('a', '1') and filter('b', '2'))).max(); data('r').mean()",
      "no data here",
    ];
    const spec = {
      schemaVersion: 1,
      generatedAt: '2026-01-15T10:42:00Z',
      groups: [{
        name: 'shop',
        dashboards: [{
          name: 'shop',
          charts: programs.map((programText, i) => ({
            label: String.fromCharCode(65 + i), title: `chart ${i}`, chartType: 'time_series', programText,
            layout: { column: 0, row: i, width: 12, height: 1 },
          })),
        }],
      }],
    };
    fs.writeFileSync(path.join(workspace, '.observe/dashboards.preview.json'), JSON.stringify(spec));
    const lint = await python('kelvra/references/scripts/kelvra_api.py',
      ['lint-dashboards', path.join(workspace, '.observe/dashboards.preview.json')]).catch((err) => err);
    assert.equal(lint.code, 1, `the chart without a data() call is an error: ${lint.stderr}`);

    const preview = await getJson(kelvra, '/api/dashboards/preview');
    assert.equal(preview.available, true, preview.message);
    const panels = preview.groups[0].dashboards[0].panels;
    for (let i = 0; i < programs.length; i++) {
      const { stdout } = await python('kelvra/references/scripts/kelvra_api.py', ['parse-chart', programs[i]]);
      assert.deepEqual(panels[i].query, JSON.parse(stdout), programs[i]);
    }
  });

  test('check_telemetry and otel_env see what the server holds', async () => {
    const sent = await sendTelemetry(kelvra, 'skills-e2e');
    providers = sent.providers;
    const { stdout } = await python('otel-verify/scripts/check_telemetry.py',
      ['--service', 'skills-e2e', '--url', kelvra.baseUrl, '--json']);
    const report = JSON.parse(stdout);
    assert.deepEqual(report.arrived, { traces: true, metrics: true, logs: true });
    assert.equal(report.traces.statuses.mixed, 1);

    const { stdout: env } = await python('otel-instrument/scripts/otel_env.py',
      ['--service', 'skills-e2e', '--url', kelvra.baseUrl, '--format', 'json']);
    assert.equal(JSON.parse(env).OTEL_EXPORTER_OTLP_ENDPOINT, kelvra.otlpHttpUrl);
  });
});

// Drives `quorvel mcp` with a real agent-protocol client from the npm registry and prints what
// it got back as one JSON object. Usage: node run_client.mjs sdk1|client2 PLAN_JSON
// PLAN_JSON: {"binary", "home", "env": {more variables}, "checks": [paths], "request": {"paths", "reason"}}
import assert from "node:assert/strict";

const [which, planText] = process.argv.slice(2);
const plan = JSON.parse(planText);

async function load() {
  if (which === "sdk1") {
    const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
    const { StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js");
    const { LATEST_PROTOCOL_VERSION } = await import("@modelcontextprotocol/sdk/types.js");
    return { Client, StdioClientTransport, options: {}, asked: LATEST_PROTOCOL_VERSION };
  }
  const { Client } = await import("@modelcontextprotocol/client");
  const { StdioClientTransport } = await import("@modelcontextprotocol/client/stdio");
  return { Client, StdioClientTransport, options: { versionNegotiation: { mode: { pin: "2026-07-28" } } } };
}

const { Client, StdioClientTransport, options, asked } = await load();
const transport = new StdioClientTransport({
  command: plan.binary,
  args: ["mcp"],
  env: { HOME: plan.home, PATH: process.env.PATH, ...(plan.env ?? {}) },
  stderr: "pipe",
});
const problems = [];
const client = new Client({ name: `quorvel-test-${which}`, version: "1.0.0" }, options);
client.onerror = (e) => problems.push(String(e));
await client.connect(transport);

const out = { problems };
// The 1.x client asks for its newest version and refuses a reply it does not support.
out.version = client.getNegotiatedProtocolVersion?.() ?? asked ?? null;
out.era = client.getProtocolEra?.() ?? null;
out.server = client.getServerVersion();
out.instructions = client.getInstructions();
const listed = await client.listTools();
out.tools = listed.tools.map((t) => t.name);

const text = (r) => ({ error: r.isError, text: r.content.map((c) => c.text).join("") });
out.status = text(await client.callTool({ name: "quorvel_status", arguments: {} }));
out.checks = [];
for (const path of plan.checks) {
  out.checks.push(text(await client.callTool({ name: "quorvel_check", arguments: { path } })));
}
out.request = text(await client.callTool({ name: "quorvel_request_cleanup", arguments: plan.request }));
if (which === "client2") {
  const discovered = client.getDiscoverResult();
  assert.ok(discovered, "no server/discover result");
  out.supported = discovered.supportedVersions;
}

const closing = Date.now();
await client.close();
out.close_ms = Date.now() - closing;
process.stdout.write(JSON.stringify(out) + "\n");

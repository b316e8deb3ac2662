// Shows a .frag file: serves the viewer page on 127.0.0.1, or renders it headless into a PNG.
// Usage: node view.mjs <model.frag> [shot.png [--size WIDTHxHEIGHT]] [--camera own|fit]
// --camera own (the default) starts at the model's own saved view where the file has one, --camera
// fit at a view fitted to the model, isometric in a snapshot; a file without one is fitted anyway.
// BRANTLOW_VIEWER_MODULES names the node_modules folder the page's libraries come from;
// BRANTLOW_CHROMIUM the browser (default /usr/bin/chromium).
import * as fs from "node:fs";
import * as http from "node:http";
import * as path from "node:path";
import * as zlib from "node:zlib";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = process.env.BRANTLOW_VIEWER_MODULES ?? path.join(here, "node_modules");
const chromium = process.env.BRANTLOW_CHROMIUM ?? "/usr/bin/chromium";
const usage = "Usage: view <model.frag> [shot.png [--size WIDTHxHEIGHT]] [--camera own|fit]" +
  " (own: the model's saved view where it has one, the default; fit: fitted to the model)";

// Exit statuses: 1 the model cannot be shown, 2 usage, 3 something the viewer needs is missing.
class ViewError extends Error {
  constructor(message, status = 1) {
    super(message);
    this.status = status;
  }
}

function parseArgs(argv) {
  const positional = [];
  let size = null;
  let camera = "own";
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--size") size = argv[++i] ?? "";
    else if (argv[i].startsWith("--size=")) size = argv[i].slice(7);
    else if (argv[i] === "--camera" || argv[i].startsWith("--camera=")) {
      camera = argv[i] === "--camera" ? argv[++i] ?? "" : argv[i].slice(9);
      if (camera !== "own" && camera !== "fit") throw new ViewError(`--camera takes own or fit, got "${camera}"`, 2);
    }
    else if (argv[i].startsWith("--")) throw new ViewError(usage, 2);
    else positional.push(argv[i]);
  }
  if (positional.length < 1 || positional.length > 2 || (size !== null && positional.length !== 2)) {
    throw new ViewError(usage, 2);
  }
  let width = 1200, height = 900;
  if (size !== null) {
    const match = /^(\d{2,5})x(\d{2,5})$/.exec(size);
    if (!match || +match[1] < 16 || +match[2] < 16 || +match[1] > 8192 || +match[2] > 8192) {
      throw new ViewError(`--size takes WIDTHxHEIGHT in pixels (16 to 8192), got "${size}"`, 2);
    }
    [width, height] = [+match[1], +match[2]];
  }
  return { frag: positional[0], png: positional[1] ?? null, width, height, camera };
}

// Reads just enough of the FlatBuffers document to refuse what the page could not show.
function inspect(file) {
  let bytes;
  try {
    bytes = fs.readFileSync(file);
  } catch (error) {
    const reason = error.code === "ENOENT" ? "no such file" : error.code === "EISDIR" ? "a directory" : error.message;
    throw new ViewError(`cannot read ${file}: ${reason}`);
  }
  let doc = bytes;
  try {
    doc = zlib.inflateSync(bytes);
  } catch {
    // A raw (uncompressed) document is a Fragments file too.
  }
  if (doc.length < 8 || doc.toString("latin1", 4, 8) !== "0001") {
    throw new ViewError(`${file} is not a Fragments file (no "0001" document inside)`);
  }
  const u32 = (at) => (at + 4 <= doc.length ? doc.readUInt32LE(at) : NaN);
  const field = (table, id) => {
    const vtable = table - doc.readInt32LE(table);
    const size = doc.readUInt16LE(vtable);
    const offset = 4 + 2 * id < size ? doc.readUInt16LE(vtable + 4 + 2 * id) : 0;
    return offset ? table + offset : null;
  };
  try {
    const root = u32(0);
    const idsField = field(root, 4);
    const items = idsField === null ? 0 : u32(idsField + u32(idsField));
    const meshesField = field(root, 6);
    const meshes = meshesField === null ? null : meshesField + u32(meshesField);
    const samplesField = meshes === null ? null : field(meshes, 2);
    const samples = samplesField === null ? 0 : u32(samplesField + u32(samplesField));
    if (!Number.isFinite(items) || !Number.isFinite(samples)) throw new RangeError("truncated");
    if (items === 0) throw new ViewError(`${file} holds no items: there is nothing to show`);
    if (samples === 0) throw new ViewError(`${file} holds ${items} items but no geometry: there is nothing to show`);
    return { bytes, items };
  } catch (error) {
    if (error instanceof ViewError) throw error;
    throw new ViewError(`${file} is not a Fragments file (its document is damaged)`);
  }
}

function need(file) {
  if (!fs.existsSync(file)) {
    throw new ViewError(`the viewer's libraries are not installed (${file} missing); run ./view, which installs them`, 3);
  }
  return file;
}

// The only files the server hands out: nothing is looked up from the request path.
function routes(model, name) {
  const three = path.join(modules, "three");
  const frags = path.join(modules, "@thatopen/fragments/dist");
  const files = {
    "/": [path.join(here, "index.html"), "text/html"],
    "/viewer.mjs": [path.join(here, "viewer.mjs")],
    "/lib/three.module.js": [path.join(three, "build/three.module.js")],
    "/lib/three.core.js": [path.join(three, "build/three.core.js")],
    "/lib/jsm/controls/OrbitControls.js": [path.join(three, "examples/jsm/controls/OrbitControls.js")],
    "/lib/fragments.mjs": [path.join(frags, "index.mjs")],
    "/lib/worker.mjs": [path.join(frags, "Worker/worker.mjs")],
    "/lib/web-ifc-api.js": [path.join(modules, "web-ifc/web-ifc-api.js")],
  };
  for (const line of ["Line2", "LineGeometry", "LineMaterial", "LineSegments2", "LineSegmentsGeometry"]) {
    files[`/lib/jsm/lines/${line}.js`] = [path.join(three, `examples/jsm/lines/${line}.js`)];
  }
  const table = new Map();
  for (const [url, [file, type = "text/javascript"]] of Object.entries(files)) {
    table.set(url, { body: fs.readFileSync(need(file)), type });
  }
  table.set("/model.frag", { body: model.bytes, type: "application/octet-stream" });
  table.set("/model.json", { body: Buffer.from(JSON.stringify({ name, items: model.items })), type: "application/json" });
  return table;
}

function serve(table) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    const entry = table.get(url.pathname);
    if (!entry || (request.method !== "GET" && request.method !== "HEAD")) {
      response.writeHead(entry ? 405 : 404, { "content-type": "text/plain" });
      response.end(entry ? "method not allowed\n" : "not found\n");
      return;
    }
    response.writeHead(200, {
      "content-type": entry.type,
      "content-length": entry.body.length,
      "cache-control": "no-store",
    });
    response.end(request.method === "HEAD" ? undefined : entry.body);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

async function snapshot(url, png, width, height) {
  if (!fs.existsSync(chromium)) {
    throw new ViewError(`no browser at ${chromium}: install Debian's chromium (apt-get install chromium, or scripts/bootstrap --browser)`, 3);
  }
  const require = createRequire(path.join(modules, "noop.js"));
  let playwright;
  try {
    playwright = require("playwright-core");
  } catch {
    need(path.join(modules, "playwright-core"));
  }
  const browser = await playwright.chromium.launch({
    executablePath: chromium,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--enable-unsafe-swiftshader", "--use-angle=swiftshader"],
  });
  try {
    const page = await browser.newPage({ viewport: { width, height } });
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    await page.goto(`${url}${url.includes("?") ? "&" : "?"}shot`);
    try {
      await page.waitForFunction(() => window.viewer?.ready || window.viewer?.error, null, { timeout: 120000 });
    } catch {
      throw new ViewError(`the page did not finish rendering in 120 s${problems.length ? `: ${problems[0]}` : ""}`);
    }
    const error = await page.evaluate(() => window.viewer.error);
    if (error) throw new ViewError(error);
    await page.screenshot({ path: png, type: "png" });
    return await page.evaluate(() => window.viewer.view);
  } finally {
    await browser.close();
  }
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const model = inspect(args.frag);
  const server = await serve(routes(model, path.basename(args.frag)));
  const url = `http://127.0.0.1:${server.address().port}/${args.camera === "fit" ? "?camera=fit" : ""}`;
  if (args.png === null) {
    console.log(`view: showing ${args.frag} (${model.items} items) at ${url} - Ctrl-C to stop`);
    const stop = () => {
      server.close(() => process.exit(0));
      server.closeAllConnections();
    };
    process.on("SIGINT", stop);
    process.on("SIGTERM", stop);
    return;
  }
  try {
    const taken = await snapshot(url, args.png, args.width, args.height);
    console.log(`view: wrote ${args.png} (${args.width}x${args.height}, ${taken === "Fit" ? "fitted" : "from the model's own view"})`);
  } finally {
    server.close();
    server.closeAllConnections();
  }
}

main().catch((error) => {
  const message = String(error?.message ?? error).split("\n")[0];
  process.stderr.write(error?.status === 2 ? `${message}\n` : `view: ${message}\n`);
  process.exit(error instanceof ViewError ? error.status : 1);
});

// Drives ./view in a real browser and judges what a person would see.
// Usage: node check_view.mjs <view command> <scenes dir> <work dir> [corpus .frag...]
// The scenes come from write_scenes.cpp; BRANTLOW_VIEWER_MODULES names the installed libraries.
import * as fs from "node:fs";
import * as path from "node:path";
import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { decodePng } from "./png.mjs";

const [view, scenes, work, ...corpus] = process.argv.slice(2);
const { chromium } = createRequire(path.join(process.env.BRANTLOW_VIEWER_MODULES, "noop.js"))("playwright-core");
const background = [240, 240, 240];

let passed = 0, failed = 0;
function check(label, ok, detail = "") {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? "ok" : "FAIL"} ${label}${ok || !detail ? "" : `: ${detail}`}`);
}

const isBackground = ([r, g, b]) => Math.abs(r - background[0]) <= 3 && Math.abs(g - background[1]) <= 3 && Math.abs(b - background[2]) <= 3;
// Shaded faces keep their hue: one channel well above the other two.
const hue = (c, k) => c[k] > 90 && c[k] > 2.5 * Math.max(...c.filter((_, i) => i !== k));
const classes = { red: (c) => hue(c, 0), green: (c) => hue(c, 1), blue: (c) => hue(c, 2) };

// What a page's canvas area shows once done says it is what is wanted, or after ten seconds: the
// worker draws a while after each change, so it is looked at again and again.
async function settled(page, area, done) {
  let seen = null;
  for (let i = 0; i < 40 && !(seen && done(seen)); i++) {
    await page.waitForTimeout(250);
    seen = survey(decodePng(await page.screenshot()), area);
  }
  return seen;
}

// Pixel statistics of a picture, within an optional rectangle (the canvas beside the panel).
function survey(png, area = { x0: 0, y0: 0, x1: png.width, y1: png.height }) {
  const stats = { total: 0, model: 0, box: null };
  for (const name of Object.keys(classes)) stats[name] = { count: 0, sx: 0, sy: 0 };
  for (let y = area.y0; y < area.y1; y++) {
    for (let x = area.x0; x < area.x1; x++) {
      const c = [...png.pixel(x, y)];
      stats.total++;
      if (isBackground(c)) continue;
      stats.model++;
      const box = (stats.box ??= { x0: x, y0: y, x1: x, y1: y });
      Object.assign(box, { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) });
      for (const [name, test] of Object.entries(classes)) {
        if (test(c)) Object.assign(stats[name], { count: stats[name].count + 1, sx: stats[name].sx + x, sy: stats[name].sy + y });
      }
    }
  }
  return stats;
}
const centroid = (s) => ({ x: Math.round(s.sx / s.count), y: Math.round(s.sy / s.count) });

function shoot(frag, png, size, ...options) {
  fs.rmSync(png, { force: true });
  const run = spawnSync(view, [frag, png, "--size", size, ...options], { encoding: "utf8", timeout: 240000 });
  return { status: run.status, stdout: run.stdout.trim(), stderr: run.stderr.trim(), png: fs.existsSync(png) ? decodePng(fs.readFileSync(png)) : null };
}

// The share of pixels that differ between two pictures of the same size.
function changed(a, b) {
  let n = 0;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const p = a.pixel(x, y), q = b.pixel(x, y);
      if ([0, 1, 2].some((k) => Math.abs(p[k] - q[k]) > 8)) n++;
    }
  }
  return n / (a.width * a.height);
}

// The model fills the picture, with background on every edge; a scene whose geometry fills its
// box (not a real model's, whose corners may be empty) also sits in the middle.
function checkFramed(label, png, stats, centred) {
  const corners = [[0, 0], [png.width - 1, 0], [0, png.height - 1], [png.width - 1, png.height - 1]];
  check(`${label}: background in the corners`, corners.every(([x, y]) => isBackground([...png.pixel(x, y)])));
  const box = stats.box;
  check(`${label}: something drawn`, box !== null && stats.model > stats.total * 0.005, `${stats.model} of ${stats.total} pixels`);
  if (!box) return;
  const cx = (box.x0 + box.x1) / 2 / png.width, cy = (box.y0 + box.y1) / 2 / png.height;
  if (centred) check(`${label}: model centred`, Math.abs(cx - 0.5) < 0.1 && Math.abs(cy - 0.5) < 0.1, `centre at ${cx.toFixed(2)}, ${cy.toFixed(2)}`);
  const spanX = (box.x1 - box.x0) / png.width, spanY = (box.y1 - box.y0) / png.height;
  check(`${label}: model fitted to the view`, Math.max(spanX, spanY) > 0.6 && box.x0 > 0 && box.y0 > 0 && box.x1 < png.width - 1 && box.y1 < png.height - 1,
    `box ${JSON.stringify(box)} in ${png.width}x${png.height}`);
}

// 1. Inputs that cannot be shown: one line, non-zero, no picture, no hang.
const junk = path.join(work, "junk.frag");
fs.writeFileSync(junk, "this is not a Fragments file\n");
for (const [label, file, message] of [
  ["missing file", path.join(work, "missing.frag"), /cannot read .*: no such file/],
  ["not a Fragments file", junk, /is not a Fragments file/],
  // An empty model still holds its project and units: it has nothing to draw.
  ["model without elements", path.join(scenes, "empty.frag"), /holds 5 items but no geometry/],
  ["items without geometry", path.join(scenes, "no_geometry.frag"), /no geometry/],
]) {
  const run = shoot(file, path.join(work, "bad.png"), "320x240");
  check(`${label}: refused with one line`, run.status === 1 && run.png === null && run.stderr.split("\n").length === 1 && message.test(run.stderr),
    `status ${run.status}, stderr ${JSON.stringify(run.stderr)}`);
}

// 2. The synthetic scene: its colours where the blocks are, the hidden layer's colour nowhere.
const shot = shoot(path.join(scenes, "colours.frag"), path.join(work, "colours.png"), "600x450");
check("colours: snapshot written", shot.status === 0 && shot.png?.width === 600 && shot.png?.height === 450, shot.stderr);
if (shot.png) {
  const stats = survey(shot.png);
  check("colours: red block shown", stats.red.count > stats.total * 0.01, `${stats.red.count} red pixels`);
  check("colours: blue block shown", stats.blue.count > stats.total * 0.01, `${stats.blue.count} blue pixels`);
  check("colours: hidden layer's green block not shown", stats.green.count === 0, `${stats.green.count} green pixels`);
  check("colours: red (x = 0) left of blue (x = 2)", stats.red.count > 0 && stats.blue.count > 0 && centroid(stats.red).x < centroid(stats.blue).x);
  checkFramed("colours", shot.png, stats, true);
}

// 3. Saved views: the snapshot is taken from the model's own view, square on the red block's front
// from 3 m, which SketchUp's 35 degrees span vertically: 1 / (2 tan 17.5 * 3) of the height, as
// wide as tall, centred, and no blue block. --camera fit shows both blocks instead.
const ownShot = shoot(path.join(scenes, "views.frag"), path.join(work, "views.png"), "600x450");
check("views: snapshot from the model's own view", ownShot.status === 0 && ownShot.png !== null && /own view/.test(ownShot.stdout),
  `status ${ownShot.status}, ${ownShot.stdout} ${ownShot.stderr}`);
if (ownShot.png) {
  const stats = survey(ownShot.png);
  const box = stats.box ?? { x0: 0, y0: 0, x1: 0, y1: 0 };
  const tall = box.y1 - box.y0 + 1, wide = box.x1 - box.x0 + 1, want = 450 / (2 * Math.tan((17.5 * Math.PI) / 180) * 3);
  check("views: own view framed as SketchUp frames it (vertical field of view, centred)",
    stats.red.count > 0 && stats.blue.count === 0 && Math.abs(tall - want) <= 4 && Math.abs(wide - want) <= 4
      && Math.abs((box.x0 + box.x1) / 2 - 299.5) <= 3 && Math.abs((box.y0 + box.y1) / 2 - 224.5) <= 3,
    `box ${JSON.stringify(box)}, ${wide}x${tall} for ${want.toFixed(1)}, ${stats.blue.count} blue pixels`);
}
const fitShot = shoot(path.join(scenes, "views.frag"), path.join(work, "views-fit.png"), "600x450", "--camera", "fit");
check("views: --camera fit gives the fitted view", fitShot.status === 0 && fitShot.png !== null && /fitted/.test(fitShot.stdout),
  `status ${fitShot.status}, ${fitShot.stdout} ${fitShot.stderr}`);
if (fitShot.png) {
  const stats = survey(fitShot.png);
  check("views: the fitted view shows both blocks", stats.red.count > stats.total * 0.005 && stats.blue.count > stats.total * 0.005,
    `${stats.red.count} red, ${stats.blue.count} blue pixels`);
  checkFramed("views fitted", fitShot.png, stats, false);
}
const badCamera = shoot(path.join(scenes, "views.frag"), path.join(work, "bad.png"), "320x240", "--camera", "side");
check("views: an unknown --camera is refused as usage", badCamera.status === 2 && badCamera.png === null && /--camera/.test(badCamera.stderr),
  `status ${badCamera.status}, ${badCamera.stderr}`);

// 4. Real models, when the corpus is there: fitted, as before; by default each (a 2021+ file and
// a legacy one) is seen from its own view.
for (const frag of corpus) {
  const name = path.basename(frag, ".frag");
  const run = shoot(frag, path.join(work, `${name}.png`), "600x450", "--camera", "fit");
  check(`${name}: snapshot written`, run.status === 0 && run.png !== null, run.stderr);
  if (run.png) checkFramed(name, run.png, survey(run.png), false);
  const byDefault = shoot(frag, path.join(work, `${name}-default.png`), "600x450");
  const share = run.png && byDefault.png ? changed(run.png, byDefault.png) : null;
  check(`${name}: the default snapshot is from the model's own view, unlike --camera fit`,
    byDefault.status === 0 && share !== null && /own view/.test(byDefault.stdout) && share > 0.05,
    `${byDefault.stdout} ${byDefault.stderr}, ${share === null ? "no picture" : `${(share * 100).toFixed(2)}% of the pixels differ`}`);
}

// 5. The served page: click an item, read what it shows, switch a layer off.
function serve(frag) {
  const server = spawn(view, [frag], { stdio: ["ignore", "pipe", "inherit"] });
  const url = new Promise((resolve) => {
    let text = "";
    const timer = setTimeout(() => resolve(null), 60000);
    server.stdout.on("data", (chunk) => {
      text += chunk;
      const match = /http:\/\/127\.0\.0\.1:\d+\//.exec(text);
      if (match) {
        clearTimeout(timer);
        resolve(match[0]);
      }
    });
    server.on("exit", () => resolve(null));
  });
  const stopped = new Promise((resolve) => server.on("exit", (code) => resolve(code)));
  return { url, stop: () => (server.kill("SIGINT"), stopped) };
}
// The layer list as a person reads it: each box's label and whether it is ticked.
const layerList = (page) => page.$$eval("#layers label", (labels) => labels.map((l) => [l.textContent.trim(), l.querySelector("input").checked]));
// The tree as a person reads it: each node's depth, label, whether it is an item and, for a node
// with children, whether it is unfolded; only the nodes that are on screen.
const treeShown = (page) => page.$$eval("#tree li", (items) => items.filter((li) => li.offsetParent !== null).map((li) => {
  let depth = 0;
  for (let up = li.parentElement.closest("li"); up; up = up.parentElement.closest("li")) depth++;
  return [depth, li.querySelector(":scope > .row > .label").textContent, "localId" in li.dataset,
    li.hasAttribute("aria-expanded") ? li.getAttribute("aria-expanded") === "true" : null];
}));
const treeSelected = (page) => page.$$eval('#tree li[aria-selected="true"]', (items) => items.map((li) => li.querySelector(":scope > .row > .label").textContent));
// The selection's highlight: a warm yellow, shaded.
const isHighlight = ([r, g, b]) => r > 120 && g > 0.6 * r && b < 0.5 * g;
const countHighlight = (png, area) => {
  let n = 0;
  for (let y = area.y0; y < area.y1; y++) for (let x = area.x0; x < area.x1; x++) if (isHighlight([...png.pixel(x, y)])) n++;
  return n;
};

const served = serve(path.join(scenes, "colours.frag"));
const url = await served.url;
check("page: server prints its address", url !== null);
if (url) {
  const browser = await chromium.launch({
    executablePath: process.env.BRANTLOW_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--enable-unsafe-swiftshader", "--use-angle=swiftshader"],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 900, height: 600 }, deviceScaleFactor: 1 });
    await page.goto(url);
    await page.waitForFunction(() => window.viewer?.ready || window.viewer?.error, null, { timeout: 120000 });
    check("page: loads without error", (await page.evaluate(() => window.viewer.error)) === null);
    const layers = await page.$$eval("#layers input", (boxes) => Object.fromEntries(boxes.map((b) => [b.dataset.layer, b.checked])));
    check("page: layer panel with the hidden layer off", JSON.stringify(layers) === JSON.stringify({ Hidden: false, Roof: true, Walls: true }), JSON.stringify(layers));
    // The file also holds a definition, three property sets, their properties and a material.
    const labels = await layerList(page);
    check("page: layers listed with their blocks only", JSON.stringify(labels.map(([text]) => text)) === JSON.stringify(["Hidden (1)", "Roof (1)", "Walls (1)"]),
      JSON.stringify(labels));
    const fitOnly = await page.evaluate(() => ({ view: window.viewer.view, buttons: [...document.querySelectorAll("#views button")].map((b) => b.textContent) }));
    check("page: a file without saved views opens fitted, Fit its only view", JSON.stringify(fitOnly) === JSON.stringify({ view: "Fit", buttons: ["Fit"] }),
      JSON.stringify(fitOnly));

    // The canvas left of the panel; the worker draws a while after each change, so look again
    // until the picture is what is wanted or the time is up.
    const canvasArea = { x0: 0, y0: 0, x1: 620, y1: 600 };
    const settle = (done) => settled(page, canvasArea, done);
    const counts = (s) => Object.keys(classes).map((name) => `${s[name].count} ${name}`).join(", ");
    const near = (s, at) => s.count > 0 && Math.hypot(centroid(s).x - at.x, centroid(s).y - at.y) <= 10;
    const stats = await settle((s) => s.red.count > 100 && s.blue.count > 100);
    check("page: red block drawn", stats.red.count > 100, `${stats.red.count} red pixels`);
    if (stats.red.count > 0) {
      const at = centroid(stats.red);
      await page.mouse.click(at.x, at.y);
      await page.waitForFunction(() => window.viewer.selected !== null, null, { timeout: 30000 }).catch(() => {});
      const shown = await page.$eval("#info", (info) => info.innerText);
      check("page: click shows the item's name, layer, GUID and local id",
        /Red block/.test(shown) && /Walls/.test(shown) && /GUID-RED/.test(shown) && /Local id\s+2\b/.test(shown), JSON.stringify(shown));
      const panel = await page.evaluate(() => {
        const visible = (id) => !document.getElementById(id).hidden;
        const swatch = document.querySelector("#material .swatch");
        return {
          fields: Object.fromEntries([...document.querySelectorAll("#info dd[data-field]")].map((dd) => [dd.dataset.field, dd.textContent])),
          definition: visible("definition") ? document.getElementById("type").textContent : null,
          material: visible("material") ? {
            name: document.getElementById("material-name").textContent,
            color: document.getElementById("material-color").textContent,
            swatch: swatch.hidden ? null : getComputedStyle(swatch).backgroundColor,
          } : null,
          sets: [...document.querySelectorAll("#sets section")].map((section) => [
            section.querySelector("h3").textContent,
            [...section.querySelectorAll("dt")].map((dt) => [dt.textContent, dt.nextElementSibling?.textContent]),
          ]),
          text: document.getElementById("panel").innerText,
          selected: window.viewer.selected,
        };
      });
      const fields = panel.fields;
      check("page: the item's attributes listed",
        fields.Definition === "Door leaf" && fields.Description === "Flush leaf" && fields.Layer === "Walls" && fields.Material === "Oak veneer" && fields.MaterialColor === "#966f33",
        JSON.stringify(fields));
      check("page: the item's definition shown", panel.definition === "Door leaf", JSON.stringify(panel.definition));
      check("page: the item's material shown with its colour",
        JSON.stringify(panel.material) === JSON.stringify({ name: "Oak veneer", color: "#966f33", swatch: "rgb(150, 111, 51)" }), JSON.stringify(panel.material));
      const sets = Object.fromEntries(panel.sets.map(([name, entries]) => [name, Object.fromEntries(entries)]));
      const wantSets = { "IFC 2x3": { ObjectType: "IfcDoor" }, dynamic_attributes: { width: "90" },
        "dynamic_attributes (definition)": { leaves: "2" } };
      const bySetName = (o) => JSON.stringify(Object.keys(o).sort().map((k) => [k, o[k]]));
      check("page: each property set under its name with its keys and values",
        panel.sets.length === 3 && bySetName(sets) === bySetName(wantSets)
          && /dynamic_attributes/.test(panel.text) && /width\s+90/.test(panel.text) && /ObjectType\s+IfcDoor/.test(panel.text),
        JSON.stringify(panel.sets));
      check("page: window.viewer.selected carries the sets", bySetName(panel.selected?.sets ?? {}) === bySetName(wantSets),
        JSON.stringify(panel.selected));
      check("page: a click in the view marks the item in the tree", JSON.stringify(await treeSelected(page)) === JSON.stringify(["Red block"]),
        JSON.stringify(await treeSelected(page)));

      // The library's own item objects take a local id of 0 for "none": the project, item 1, and
      // the first element must still be found through them.
      const viaItem = await page.evaluate(async () => {
        const project = window.viewer.model.getItem(1);
        const item = window.viewer.model.getItem(2);
        return { project: await project.getLocalId(), localId: await item.getLocalId(), name: (await item.getAttributes())?.get("Name")?.value ?? null };
      }).catch((error) => ({ error: String(error) }));
      check("page: the library's Item API reads the first element", JSON.stringify(viaItem) === JSON.stringify({ project: 1, localId: 2, name: "Red block" }),
        JSON.stringify(viaItem));

      // A click on the background empties the panel, the details included.
      await page.mouse.click(5, 590);
      await page.waitForFunction(() => window.viewer.selected === null, null, { timeout: 30000 }).catch(() => {});
      const cleared = await page.evaluate(() => ({
        selected: window.viewer.selected,
        details: !document.getElementById("definition").hidden || !document.getElementById("material").hidden || document.querySelectorAll("#sets section").length,
      }));
      check("page: a click on nothing clears the panel", cleared.selected === null && !cleared.details, JSON.stringify(cleared));

      // The tree: what getSpatialStructure gives, each item under its name and each group under
      // its category, nested the same way; the three blocks in the file's order.
      const expected = await page.evaluate(async () => {
        const { model } = window.viewer;
        const structure = await model.getSpatialStructure();
        const out = [];
        const ids = [];
        (function walk(node, depth) {
          const item = Number.isInteger(node.localId);
          if (item) ids.push(node.localId);
          out.push([depth, item ? node.localId : node.category, item, node.children?.length ? true : null]);
          for (const child of node.children ?? []) walk(child, depth + 1);
        })(structure, 0);
        const data = await model.getItemsData(ids, { attributesDefault: true, relationsDefault: { attributes: false, relations: false } });
        const names = new Map(data.map((d) => [d._localId.value, d.Name?.value]));
        // An item without a name is shown by its local id, as the project of a scene without one.
        return out.map(([depth, key, item, open]) => [depth, item ? names.get(key) || `Item ${key}` : key, item, open]);
      });
      const shownTree = await treeShown(page);
      const blocks = shownTree.filter(([, , item]) => item).map(([, label]) => label);
      check("page: the tree lists the model's structure, the blocks in order",
        JSON.stringify(shownTree) === JSON.stringify(expected) && JSON.stringify(blocks.filter((b) => / block$/.test(b))) === JSON.stringify(["Red block", "Blue block", "Green block"]),
        JSON.stringify({ shownTree, expected }));
      // Folding the root hides everything below it; unfolding shows it again.
      await page.click("#tree > li > .row > .toggle");
      const folded = await treeShown(page);
      await page.click("#tree > li > .row > .toggle");
      const unfolded = await treeShown(page);
      check("page: the tree folds and unfolds",
        folded.length === 1 && folded[0][3] === false && JSON.stringify(unfolded) === JSON.stringify(shownTree), JSON.stringify({ folded, unfolded }));

      // A click on a row selects the item as a click in the view does, and highlights it there.
      await page.click('#tree li[data-local-id] > .row > .label >> text="Red block"');
      await page.waitForFunction(() => window.viewer.selected?.name === "Red block", null, { timeout: 30000 }).catch(() => {});
      const picked = await page.evaluate(() => ({ selected: window.viewer.selected?.guid ?? null, info: document.getElementById("info").innerText }));
      const lit = await settle((s) => s.red.count === 0);
      const litCount = countHighlight(decodePng(await page.screenshot()), canvasArea);
      check("page: a click in the tree selects the item, its panel shown",
        picked.selected?.length === 22 && /Red block/.test(picked.info) && /GUID-RED/.test(picked.info)
          && JSON.stringify(await treeSelected(page)) === JSON.stringify(["Red block"]), JSON.stringify(picked));
      check("page: the item picked in the tree is highlighted in the view", lit.red.count === 0 && litCount > 100 && lit.blue.count > 100,
        `${lit.red.count} red, ${litCount} highlighted, ${lit.blue.count} blue pixels`);
      await page.mouse.click(5, 590);
      await page.waitForFunction(() => window.viewer.selected === null, null, { timeout: 30000 }).catch(() => {});
      const unlit = await settle((s) => s.red.count > 100);
      check("page: a click on nothing clears the tree's mark and the highlight",
        (await treeSelected(page)).length === 0 && unlit.red.count > 100, `${unlit.red.count} red pixels`);
    }

    // Colours by layer: each block takes its layer's colour where it stands (Walls green on the
    // left, Roof red on the right), and the Hidden layer's blue shows nowhere; then back again.
    const modelled = stats.red.count > 0 && stats.blue.count > 0 ? { walls: centroid(stats.red), roof: centroid(stats.blue) } : null;
    const offered = await page.evaluate(() => ({
      shown: !document.querySelector("#colours").hidden,
      mode: window.viewer.colours,
      checked: document.querySelector("#colours input:checked")?.value,
    }));
    check("page: colours offered, as modelled at first", offered.shown && offered.mode === "modelled" && offered.checked === "modelled", JSON.stringify(offered));
    for (const [mode, done, want] of [
      ["layer", (s) => s.green.count > 100 && s.red.count > 100 && s.blue.count === 0,
        (s) => near(s.green, modelled.walls) && near(s.red, modelled.roof) && s.blue.count === 0],
      ["modelled", (s) => s.red.count > 100 && s.blue.count > 100 && s.green.count === 0,
        (s) => near(s.red, modelled.walls) && near(s.blue, modelled.roof) && s.green.count === 0],
    ]) {
      await page.click(`#colours input[value="${mode}"]`);
      const switched = await page.waitForFunction((m) => window.viewer.colours === m, mode, { timeout: 30000 }).then(() => true, () => false);
      const seen = await settle(done);
      check(`page: colours ${mode}: blocks in their ${mode === "layer" ? "layers'" : "own"} colours, the hidden layer still hidden`,
        switched && modelled !== null && want(seen), `mode ${switched ? mode : "unchanged"}; ${counts(seen)}`);
    }

    await page.click('#layers input[data-layer="Walls"]');
    const after = await settle((s) => s.red.count === 0);
    check("page: switching Walls off hides the red block", after.red.count === 0 && after.blue.count > 100,
      `${after.red.count} red, ${after.blue.count} blue pixels`);

    // A further page of the served viewer, once it has drawn or failed.
    const opened = async (url) => {
      const other = await browser.newPage({ viewport: { width: 900, height: 600 }, deviceScaleFactor: 1 });
      await other.goto(url);
      await other.waitForFunction(() => window.viewer?.ready || window.viewer?.error, null, { timeout: 120000 });
      return other;
    };

    // A layer may be named like the items that hold definitions and materials: it is listed with
    // its one element, and those items are not.
    const other = serve(path.join(scenes, "item_named_layer.frag"));
    const otherUrl = await other.url;
    if (otherUrl) {
      const second = await opened(otherUrl);
      const error = await second.evaluate(() => window.viewer.error);
      const listed = await layerList(second);
      check("page: a layer named like the material items lists its element only",
        error === null && JSON.stringify(listed) === JSON.stringify([["IFCMATERIAL (1)", true]]), JSON.stringify({ error, listed }));
    } else {
      check("page: a layer named like the material items lists its element only", false, "no server");
    }
    await other.stop();

    // Saved views: the page opens at the model's own, and a click on a page's entry takes the
    // camera there, turning about its target; Fit goes back to the fitted view.
    const withViews = serve(path.join(scenes, "views.frag"));
    const viewsUrl = await withViews.url;
    if (viewsUrl) {
      const third = await opened(viewsUrl);
      const camera = () => third.evaluate(() => ({ view: window.viewer.view, ...window.viewer.camera,
        pressed: [...document.querySelectorAll('#views button[aria-pressed="true"]')].map((b) => b.textContent) }));
      const close = (a, b, tolerance = 1e-6) => Array.isArray(a) && a.length === b.length && a.every((v, k) => Math.abs(v - b[k]) <= tolerance);
      const look = (done) => settled(third, canvasArea, done);
      // The canvas is the whole window, so a view's target is drawn at its middle.
      const middle = (s) => s.count > 0 && Math.hypot(centroid(s).x - 450, centroid(s).y - 300) <= 6;
      const buttons = await third.$$eval("#views button", (list) => list.map((b) => b.textContent));
      check("page: the views listed, the model's own first, then the pages, then Fit",
        JSON.stringify(buttons) === JSON.stringify(["Model view", "Top", "Fit"]), JSON.stringify(buttons));
      const start = await camera();
      const atStart = await look((s) => middle(s.red));
      check("page: opens at the model's own view",
        start.view === "Model view" && !start.orthographic && close(start.position, [0.5, 0.5, 4]) && close(start.target, [0.5, 0.5, 0.5])
          && start.fov === 35 && JSON.stringify(start.pressed) === JSON.stringify(["Model view"]) && middle(atStart.red) && atStart.blue.count === 0,
        JSON.stringify({ start, red: atStart.red, blue: atStart.blue.count }));
      await third.click('#views button:text-is("Top")');
      // The orbit controls keep the camera a hair off the pole: 10 micrometres here.
      const top = await camera();
      const fromTop = await look((s) => middle(s.blue) && s.red.count === 0);
      check("page: a click on a page's view takes the camera there",
        top.view === "Top" && top.orthographic && close(top.position, [6.5, 10, 0.5], 1e-4) && close(top.target, [6.5, 0, 0.5]) && close(top.up, [0, 0, -1], 1e-4)
          && Math.abs(top.height - 2.5) < 1e-6 && JSON.stringify(top.pressed) === JSON.stringify(["Top"]) && middle(fromTop.blue) && fromTop.red.count === 0,
        JSON.stringify({ top, blue: fromTop.blue, red: fromTop.red.count }));
      await third.click('#views button:text-is("Fit")');
      const fitted = await camera();
      check("page: Fit turns about the middle of the model's box",
        fitted.view === "Fit" && !fitted.orthographic && close(fitted.target, [3.5, 0.5, 0.5], 1e-4) && !close(fitted.position, [0.5, 0.5, 4], 0.1),
        JSON.stringify(fitted));
      check("page: views page loads without error", (await third.evaluate(() => window.viewer.error)) === null);
    } else {
      check("page: opens at the model's own view", false, "no server");
    }
    await withViews.stop();
  } finally {
    await browser.close();
  }
  const code = await served.stop();
  check("page: Ctrl-C stops the server", code === 0, `exit ${code}`);
}
else await served.stop();

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);

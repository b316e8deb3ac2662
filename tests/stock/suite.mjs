// One table of stock That Open calls, run in a real browser on each file and asserted row by row.
// Usage: node suite.mjs <table.txt> <kind>:<file.frag>...   (kind: "ours" or "ifc")
// Runs beside node_modules and the bundled page (page.js, index.html). BRANTLOW_CHROMIUM names
// the browser. Prints the table, row x file, and writes it to <table.txt>. A second conversion of
// the same input, again/<file.frag> beside a file, is compared with it.
import * as fs from "node:fs";
import * as http from "node:http";
import * as path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const [tableFile, ...specs] = process.argv.slice(2);
const files = specs.map((spec) => {
  const [kind, file] = [spec.slice(0, spec.indexOf(":")), spec.slice(spec.indexOf(":") + 1)];
  const again = path.join(path.dirname(file), "again", path.basename(file));
  return { kind, file, name: path.basename(file, ".frag"), again: fs.existsSync(again) ? again : null };
});

// The table. Each row: the stock call (probe, run in the page against window.stock), what it
// printed as (show) and what must hold of it (holds). `ours` is the one switch for our own files:
// "fails" rows are expected failures there until our output carries the tree; "holds" rows are
// hard assertions. On the IFC sample every row is a hard assertion.
const rows = [
  {
    row: "getSpatialStructure: root", ours: "holds",
    // One IFCPROJECT item at the top: the root node itself, or the one item its category groups.
    probe: async () => {
      const { model } = window.stock;
      const root = await model.getSpatialStructure();
      const top = Number.isInteger(root?.localId) ? [root.localId]
        : (root?.children ?? []).filter((c) => Number.isInteger(c.localId)).map((c) => c.localId);
      const [data] = top.length === 1 ? await model.getItemsData(top, { attributesDefault: true, relationsDefault: { attributes: false, relations: false } }) : [null];
      return { node: root?.category ?? null, items: top.length, category: data?._category?.value ?? null, name: data?.Name?.value ?? null };
    },
    show: (v) => `${v.node ?? "-"} > ${v.items} item${v.items === 1 ? "" : "s"}${v.category ? ` ${v.category} "${v.name}"` : ""}`,
    holds: (v) => v.items === 1 && v.category === "IFCPROJECT",
  },
  {
    row: "getSpatialStructure: depth", ours: "fails",
    // Project, a container, an element at least: the longest chain of items from the root.
    probe: async () => {
      const { model, treeItems } = window.stock;
      const items = treeItems(await model.getSpatialStructure());
      const deepest = items.reduce((a, b) => (b.depth > (a?.depth ?? 0) ? b : a), null);
      const chain = [];
      const parentOf = new Map(items.map((i) => [i.localId, i.parent]));
      for (let id = deepest?.localId ?? null; id !== null && id !== undefined; id = parentOf.get(id)) chain.unshift(id);
      const data = chain.length ? await model.getItemsData(chain, { attributesDefault: false, relationsDefault: { attributes: false, relations: false } }) : [];
      const category = new Map(data.map((d) => [d._localId?.value, d._category?.value]));
      return { depth: deepest?.depth ?? 0, chain: chain.map((id) => category.get(id)) };
    },
    show: (v) => `${v.depth}: ${v.chain.join(" > ")}`,
    holds: (v) => v.depth >= 3,
  },
  {
    row: "getSpatialStructure: nesting = relations", ours: "holds",
    // Each item's children in the tree are the items it aggregates or contains, and no others.
    probe: async () => {
      const { model, treeItems } = window.stock;
      const items = treeItems(await model.getSpatialStructure());
      const children = new Map();
      for (const { localId, parent } of items) if (parent !== null) children.set(parent, [...(children.get(parent) ?? []), localId]);
      const parents = [...children.keys()];
      const rel = { attributes: true, relations: false };
      // One parent a call: within a call the library expands an item once, however often related.
      const data = [];
      for (const id of parents) data.push(...await model.getItemsData([id], { attributesDefault: false, relationsDefault: { attributes: false, relations: false }, relations: { IsDecomposedBy: rel, ContainsElements: rel } }));
      let agree = 0;
      const differ = [];
      for (const d of data) {
        // As sets: a project that holds loose elements both aggregates and contains them.
        const related = [...new Set([...(d.IsDecomposedBy ?? []), ...(d.ContainsElements ?? [])].map((r) => r._localId.value))].sort((a, b) => a - b);
        const listed = [...children.get(d._localId.value)].sort((a, b) => a - b);
        if (JSON.stringify(related) === JSON.stringify(listed)) agree++;
        else differ.push(`${d._localId.value}: tree ${listed.length}, relations ${related.length}`);
      }
      return { parents: parents.length, agree, differ: differ.slice(0, 3) };
    },
    show: (v) => `${v.agree} of ${v.parents} parents agree${v.differ.length ? ` (${v.differ.join("; ")})` : ""}`,
    holds: (v) => v.parents > 0 && v.agree === v.parents,
  },
  {
    row: "getSpatialStructure: each item once", ours: "holds",
    probe: async () => {
      const { model, treeItems } = window.stock;
      const ids = treeItems(await model.getSpatialStructure()).map((i) => i.localId);
      return { items: ids.length, twice: ids.length - new Set(ids).size };
    },
    show: (v) => `${v.items} items, ${v.twice} twice`,
    holds: (v) => v.items > 0 && v.twice === 0,
  },
  {
    row: "getItemsData: IsDecomposedBy / Decomposes", ours: "holds",
    // Down from the root through aggregation: every link listed from both ends.
    probe: async () => {
      const { model } = window.stock;
      const root = await model.getSpatialStructure();
      let level = Number.isInteger(root?.localId) ? [root.localId] : (root?.children ?? []).map((c) => c.localId).filter(Number.isInteger);
      const rel = { attributes: true, relations: false };
      const config = { attributesDefault: false, relationsDefault: { attributes: false, relations: false }, relations: { IsDecomposedBy: rel, Decomposes: rel } };
      const path = [];
      let links = 0, oneWay = 0;
      const seen = new Set(level);
      while (level.length && path.length < 12) {
        const data = await model.getItemsData(level, config);
        path.push(`${[...new Set(data.map((d) => d._category?.value))].join("/")}${level.length > 1 ? ` x${level.length}` : ""}`);
        const next = [];
        for (const d of data) {
          for (const child of d.IsDecomposedBy ?? []) {
            links++;
            if (!seen.has(child._localId.value)) (seen.add(child._localId.value), next.push(child._localId.value));
          }
        }
        if (next.length) {
          const back = await model.getItemsData(next, config);
          for (const b of back) if (!(b.Decomposes ?? []).some((p) => level.includes(p._localId.value))) oneWay++;
        }
        level = next;
      }
      return { path, links, oneWay };
    },
    show: (v) => `${v.links} links, ${v.oneWay} one-way: ${v.path.join(" > ")}`,
    holds: (v) => v.links > 0 && v.oneWay === 0,
  },
  {
    row: "getItemsData: ContainedInStructure / ContainsElements", ours: "holds",
    // Elements, the items with geometry that are not themselves spatial: 90 % in a container
    // that lists them back.
    probe: async () => {
      const { model } = window.stock;
      const rel = { attributes: true, relations: false };
      const data = await model.getItemsData([...new Set(await model.getItemsIdsWithGeometry())], {
        attributesDefault: false, relationsDefault: { attributes: false, relations: false }, relations: { ContainedInStructure: rel, IsDecomposedBy: rel } });
      const elements = data.filter((d) => !/^IFC(SITE|BUILDING|BUILDINGSTOREY|SPACE)$/.test(d._category?.value));
      const contained = elements.filter((d) => (d.ContainedInStructure ?? []).length > 0);
      const containers = [...new Set(contained.flatMap((d) => d.ContainedInStructure.map((c) => c._localId.value)))];
      const listing = containers.length ? await model.getItemsData(containers, { attributesDefault: false, relationsDefault: { attributes: false, relations: false }, relations: { ContainsElements: rel } }) : [];
      const listed = new Set(listing.flatMap((c) => (c.ContainsElements ?? []).map((e) => e._localId.value)));
      return {
        elements: elements.length, contained: contained.length,
        oneWay: contained.filter((d) => !listed.has(d._localId.value)).length,
        containers: [...new Set(listing.map((c) => c._category?.value))],
      };
    },
    show: (v) => `${v.contained} of ${v.elements} elements in ${v.containers.join("/") || "no container"}, ${v.oneWay} one-way`,
    holds: (v) => v.elements > 0 && v.contained >= 0.9 * v.elements && v.oneWay === 0,
  },
  {
    row: "getItemsData: IsDefinedBy property values", ours: "fails",
    // Property values one relation away: element, its property set, the set's properties.
    probe: async () => {
      const { model } = window.stock;
      const ids = [...new Set(await model.getItemsIdsWithGeometry())];
      const data = await model.getItemsData(ids, {
        attributesDefault: true, relationsDefault: { attributes: false, relations: false },
        relations: { IsDefinedBy: { attributes: true, relations: true }, HasProperties: { attributes: true, relations: false } } });
      let withValues = 0, sample = null;
      for (const d of data) {
        const values = (d.IsDefinedBy ?? []).filter((s) => s._category?.value === "IFCPROPERTYSET")
          .flatMap((s) => (s.HasProperties ?? []).filter((p) => p.NominalValue?.value !== undefined).map((p) => [s.Name?.value, p.Name?.value, p.NominalValue.value]));
        if (!values.length) continue;
        withValues++;
        sample ??= `${d.Name?.value}: ${values[0][0]}.${values[0][1]} = ${values[0][2]}`;
      }
      return { elements: data.length, withValues, sample };
    },
    show: (v) => `${v.withValues} of ${v.elements} elements${v.sample ? `; ${v.sample}` : ""}`,
    holds: (v) => v.withValues > 0,
  },
  {
    row: "getItemsIdsWithGeometry", ours: "holds",
    probe: async () => {
      const ids = await window.stock.model.getItemsIdsWithGeometry();
      return { ids: ids.length, twice: ids.length - new Set(ids).size };
    },
    show: (v) => `${v.ids} ids, ${v.twice} twice`,
    holds: (v) => v.ids > 0 && v.twice === 0,
  },
  {
    row: "editing API: getMaterials, getSamples and the id lists", ours: "holds",
    // Each list as long as its table, every id once among them and the items, all below the next
    // id the editing API gives; samples name materials and representations by those ids.
    probe: async () => {
      const { model } = window.stock;
      const lists = {
        materials: await model.getMaterialsIds(), representations: await model.getRepresentationsIds(),
        samples: await model.getSamplesIds(), localTransforms: await model.getLocalTransformsIds(),
        globalTransforms: await model.getGlobalTransformsIds(),
      };
      const materials = await model.getMaterials();
      const samples = await model.getSamples();
      const all = [...(await model.getItemsIds()), ...Object.values(lists).flatMap((l) => [...l])];
      const next = await model.getMaxLocalId();
      const named = [...samples.values()].filter((s) => lists.materials.includes(s.material) && lists.representations.includes(s.representation)).length;
      return {
        counts: Object.fromEntries(Object.entries(lists).map(([k, l]) => [k, l.length])), materials: materials.size,
        samples: samples.size, named, twice: all.length - new Set(all).size, above: all.filter((id) => id >= next).length,
      };
    },
    show: (v) => `${Object.entries(v.counts).map(([k, n]) => `${n} ${k}`).join(", ")}; ${v.named} of ${v.samples} samples named; ${v.twice} ids twice, ${v.above} at or above the next id`,
    holds: (v) => v.materials > 0 && v.materials === v.counts.materials && v.samples === v.counts.samples && v.named === v.samples && v.twice === 0 && v.above === 0,
  },
  {
    row: "getGuidsByLocalIds: unique, 22 characters", ours: "holds",
    probe: async () => {
      const { model } = window.stock;
      const guids = await model.getGuidsByLocalIds([...new Set(await model.getItemsIdsWithGeometry())]);
      return {
        guids: guids.length, unique: new Set(guids).size,
        ifc: guids.filter((g) => /^[0-3][0-9A-Za-z_$]{21}$/.test(g ?? "")).length, sample: guids[0] ?? null,
      };
    },
    show: (v) => `${v.unique} unique of ${v.guids}, ${v.ifc} in 22-character form; e.g. ${v.sample}`,
    holds: (v) => v.guids > 0 && v.unique === v.guids && v.ifc === v.guids,
  },
  {
    row: "getGuidsByLocalIds: same in a second run", ours: "holds",
    // The same input converted again gives each item the same GUID.
    probe: async ({ again }) => {
      const { model, fragments, load } = window.stock;
      if (!again) return { compared: 0, differ: null };
      const other = await load(again, "again");
      const ids = [...new Set(await model.getItemsIdsWithGeometry())];
      const [first, second] = [await model.getGuidsByLocalIds(ids), await other.getGuidsByLocalIds(ids)];
      await fragments.core.disposeModel("again");
      return { compared: ids.length, differ: first.filter((g, k) => g !== second[k]).length };
    },
    show: (v) => (v.differ === null ? "no second run" : `${v.compared - v.differ} of ${v.compared} the same`),
    holds: (v) => v.compared > 0 && v.differ === 0,
  },
  {
    row: "Classifier.byCategory", ours: "holds",
    // Every item with geometry falls in a category group.
    probe: async () => {
      const { components, OBC, model } = window.stock;
      const classifier = components.get(OBC.Classifier);
      classifier.list.clear();
      await classifier.byCategory();
      const groups = [];
      const covered = new Set();
      for (const [name, group] of classifier.list.get("Categories") ?? []) {
        const ids = [...((await group.get()).model ?? [])];
        ids.forEach((id) => covered.add(id));
        groups.push([name, ids.length]);
      }
      const geometry = await model.getItemsIdsWithGeometry();
      groups.sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]));
      return { groups, missing: geometry.filter((id) => !covered.has(id)).length };
    },
    show: (v) => `${v.groups.length} groups: ${v.groups.slice(0, 3).map(([n, c]) => `${n} ${c}`).join(", ")}${v.groups.length > 3 ? ", ..." : ""}; ${v.missing} left out`,
    holds: (v) => v.groups.length > 0 && v.missing === 0,
  },
  {
    row: "Classifier.byIfcBuildingStorey", ours: "holds",
    probe: async () => {
      const { components, OBC } = window.stock;
      const classifier = components.get(OBC.Classifier);
      classifier.list.clear();
      await classifier.byIfcBuildingStorey();
      const groups = [];
      for (const [name, group] of classifier.list.get("Storeys") ?? []) groups.push([name, ((await group.get()).model ?? new Set()).size]);
      return { groups };
    },
    show: (v) => (v.groups.length ? v.groups.map(([n, c]) => `${n} ${c}`).join(", ") : "no storeys"),
    holds: (v) => v.groups.length > 0 && v.groups.every(([, c]) => c > 0),
  },
  {
    row: "ItemsFinder: by category, in a container", ours: "holds",
    // The finder agrees with the model on a category, and finds the elements held by containers.
    probe: async () => {
      const { components, OBC, model } = window.stock;
      const finder = components.get(OBC.ItemsFinder);
      const geometry = await model.getItemsIdsWithGeometry();
      const [first] = await model.getItemsData([geometry[0]], { attributesDefault: false, relationsDefault: { attributes: false, relations: false } });
      const category = first._category.value;
      const escaped = new RegExp(`^${category.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
      const found = (await finder.getItems([{ categories: [escaped] }])).model?.size ?? 0;
      const direct = (await model.getItemsOfCategories([escaped]))[category]?.length ?? 0;
      const contained = (await finder.getItems([{ categories: [/./], relation: { name: "ContainedInStructure" } }])).model?.size ?? 0;
      return { category, found, direct, contained, geometry: geometry.length };
    },
    show: (v) => `${v.category}: ${v.found} (model ${v.direct}); in a container: ${v.contained}`,
    holds: (v) => v.found > 0 && v.found === v.direct && v.contained > 0,
  },
  {
    row: "ui-obc spatialTree: rows shown", ours: "holds",
    // The stock tree, fully expanded: a row for the model, then one per node of the structure
    // (category groups under their category, items under their names): the project's group, then
    // the project under its name.
    probe: async () => {
      const { CUI, components, model, shownRows } = window.stock;
      const [table] = CUI.tables.spatialTree({ components, models: [model] }, false);
      table.expanded = true;
      document.getElementById("ui").replaceChildren(table);
      let nodes = 0;
      (function count(n) { if (n) { nodes++; (n.children ?? []).forEach(count); } })(await model.getSpatialStructure());
      let rows = [];
      for (let i = 0; i < 100 && rows.length < nodes + 1; i++) {
        await new Promise((r) => setTimeout(r, 50));
        rows = shownRows(table);
      }
      const root = window.stock.treeItems(await model.getSpatialStructure())[0];
      const [data] = root ? await model.getItemsData([root.localId], { attributesDefault: true, relationsDefault: { attributes: false, relations: false } }) : [null];
      return { nodes, rows: rows.length, top: rows.slice(0, 4).map((r) => r[0] ?? ""), project: String(data?.Name?.value) };
    },
    show: (v) => `${v.rows} rows for ${v.nodes} nodes: ${v.top.join(" > ")}`,
    holds: (v) => v.rows === v.nodes + 1 && v.top[0] === "model" && v.top[1] === "IFCPROJECT" && v.top[2] === v.project,
  },
  {
    row: "ui-obc itemsData: a selected element", ours: "fails",
    // The stock panel for one element, as an application shows the selection: its name, its GUID,
    // a property set and a property under it, and a length, area or volume in the file's unit the
    // way the panel prints it (other typed values it leaves blank). An element with such a value is
    // preferred; without one, any element with a property.
    probe: async () => {
      const { CUI, components, model, shownRows } = window.stock;
      const none = { attributes: false, relations: false };
      const [assignment] = Object.values(await model.getItemsOfCategories([/UNITASSIGNMENT/])).flat();
      const [units] = assignment === undefined ? [null] : await model.getItemsData([assignment], { relationsDefault: none, relations: { Units: { attributes: true, relations: false } } });
      const short = { METRE: "m", SQUARE_METRE: "m²", CUBIC_METRE: "m³" };
      const unitOf = (type) => short[(units?.Units ?? []).find((u) => u.UnitType?.value === type.replace("IFC", "").replace("MEASURE", "UNIT"))?.Name?.value];
      const ids = [...new Set(await model.getItemsIdsWithGeometry())];
      const data = await model.getItemsData(ids, {
        attributesDefault: true, relationsDefault: none,
        relations: { IsDefinedBy: { attributes: true, relations: true }, HasProperties: { attributes: true, relations: false } } });
      let pick = null;
      for (const d of data) {
        for (const set of (d.IsDefinedBy ?? []).filter((s) => s._category?.value === "IFCPROPERTYSET")) {
          for (const p of set.HasProperties ?? []) {
            const unit = typeof p.NominalValue?.value === "number" && p.NominalValue.type ? unitOf(p.NominalValue.type) : undefined;
            const candidate = { id: d._localId.value, name: String(d.Name?.value ?? ""), set: String(set.Name?.value), property: String(p.Name?.value),
              value: unit ? `${p.NominalValue.value.toFixed(2)} ${unit}` : null };
            if (candidate.value || !pick) pick = candidate;
            if (pick.value) break;
          }
          if (pick?.value) break;
        }
        if (pick?.value) break;
      }
      if (!pick) return { pick: null, rows: 0, shown: {} };
      const [guid] = await model.getGuidsByLocalIds([pick.id]);
      const [table] = CUI.tables.itemsData({ components, modelIdMap: { model: new Set([pick.id]) },
        itemsDataConfig: { attributesDefault: true, relationsDefault: none, relations: { IsDefinedBy: { attributes: true, relations: true }, HasProperties: { attributes: true, relations: false }, DefinesOccurrence: none } } });
      table.expanded = true;
      document.getElementById("ui").replaceChildren(table);
      let rows = [];
      const shown = () => ({
        name: rows[0]?.[0] === pick.name,
        guid: rows.some((r) => r[0] === "Guid" && r[1] === guid),
        set: rows.some((r) => r[0] === pick.set),
        property: rows.some((r) => r[0] === pick.property),
        value: pick.value === null || rows.some((r) => r[0] === "NominalValue" && r[1] === pick.value),
      });
      for (let i = 0; i < 100 && !Object.values(shown()).every(Boolean); i++) {
        await new Promise((r) => setTimeout(r, 50));
        rows = shownRows(table);
      }
      return { pick, rows: rows.length, shown: shown() };
    },
    show: (v) => (v.pick ? `${v.rows} rows for "${v.pick.name}"; ${v.pick.set} > ${v.pick.property}${v.pick.value ? ` = ${v.pick.value}` : ""}: ${Object.entries(v.shown).filter(([, ok]) => !ok).map(([k]) => `${k} missing`).join(", ") || "shown"}` : "no element with a property"),
    holds: (v) => v.pick !== null && Object.values(v.shown).every(Boolean),
  },
];

// The page and the files, nothing else.
const routes = new Map([
  ["/", [path.join(here, "index.html"), "text/html"]],
  ["/page.js", [path.join(here, "page.js"), "text/javascript"]],
  ["/worker.mjs", [path.join(here, "node_modules/@thatopen/fragments/dist/Worker/worker.mjs"), "text/javascript"]],
  ...files.map((f, k) => [`/files/${k}.frag`, [f.file, "application/octet-stream"]]),
  ...files.filter((f) => f.again).map((f) => [`/files/${files.indexOf(f)}.again.frag`, [f.again, "application/octet-stream"]]),
]);
const server = http.createServer((request, response) => {
  const entry = routes.get(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
  if (!entry) return response.writeHead(404).end();
  response.writeHead(200, { "content-type": entry[1], "cache-control": "no-store" }).end(fs.readFileSync(entry[0]));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.BRANTLOW_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--enable-unsafe-swiftshader", "--use-angle=swiftshader"],
});
// results[file][row] = { text, ok }
const results = [];
try {
  for (const [k, file] of files.entries()) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 6000 } });
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    // The page runs offline: the UI's icon fetches and anything else not ours are refused.
    await page.route((url) => !url.href.startsWith(`${base}/`), (route) => route.abort());
    await page.goto(`${base}/`);
    await page.waitForFunction(() => window.stock, null, { timeout: 60000 });
    const loaded = await page.evaluate((url) => window.stock.load(url).then(() => null, (e) => String(e?.message ?? e)), `/files/${k}.frag`);
    const column = [];
    for (const row of rows) {
      let text, ok;
      if (loaded !== null) (text = `not loaded: ${loaded}`), (ok = false);
      else {
        try {
          const value = await page.evaluate(row.probe, { again: file.again ? `/files/${k}.again.frag` : null });
          text = row.show(value);
          ok = row.holds(value) === true;
        } catch (error) {
          text = `threw: ${String(error?.message ?? error).split("\n")[0].replace(/^page\.evaluate: /, "")}`;
          ok = false;
        }
      }
      column.push({ text, ok });
    }
    if (problems.length) console.log(`${file.name}: page errors: ${[...new Set(problems)].slice(0, 3).join(" | ")}`);
    results.push(column);
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
}

// ok: holds as asserted; expected failure: our files' "fails" rows that fail; passes now: such a
// row that holds (time to flip its column); FAIL: a hard assertion that does not hold.
let failed = 0;
const flip = new Set();
const lines = [];
const verdict = (row, file, ok) => {
  const expected = file.kind === "ours" && row.ours === "fails";
  if (ok) return expected ? (flip.add(row.row), "passes now") : "ok";
  if (expected) return "expected failure";
  failed++;
  return "FAIL";
};
lines.push(`| row | ${files.map((f) => `${f.name} (${f.kind === "ours" ? "brantlow" : "IfcImporter"})`).join(" | ")} |`);
lines.push(`|---|${files.map(() => "---").join("|")}|`);
rows.forEach((row, r) => {
  const cells = files.map((file, k) => `${verdict(row, file, results[k][r].ok)}: ${results[k][r].text}`.replaceAll("|", "/"));
  lines.push(`| ${row.row} | ${cells.join(" | ")} |`);
});
const table = `${lines.join("\n")}\n`;
fs.writeFileSync(tableFile, table);
process.stdout.write(table);
if (flip.size) console.log(`stock calls: expected to fail on our files but hold on all of them now, so set ours: "holds": ${[...flip].filter((name) => rows.every((row, r) => row.row !== name || files.every((f, k) => f.kind !== "ours" || results[k][r].ok))).join("; ") || "none yet (some files still fail)"}`);
console.log(`${failed === 0 ? "stock calls: all hard assertions hold" : `stock calls: ${failed} hard assertion(s) fail`}; table in ${tableFile}`);
process.exit(failed === 0 ? 0 : 1);

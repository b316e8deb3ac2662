// The page the suite drives: the stock That Open libraries, bundled as an application would use
// them, with nothing of ours in between. The suite's probes reach them through window.stock.
import * as THREE from "three";
import * as FRAGS from "@thatopen/fragments";
import * as OBC from "@thatopen/components";
import * as BUI from "@thatopen/ui";
import * as CUI from "@thatopen/ui-obc";

BUI.Manager.init();
const components = new OBC.Components();
const fragments = components.get(OBC.FragmentsManager);
fragments.init("/worker.mjs");

// Loads a file as the model "model", which the probes ask about, or under another id.
async function load(url, modelId = "model") {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  const model = await fragments.core.load(new Uint8Array(await response.arrayBuffer()), {
    modelId,
    camera: new THREE.PerspectiveCamera(),
  });
  await fragments.core.update(true);
  if (modelId === "model") window.stock.model = model;
  return model;
}

window.stock = { THREE, FRAGS, OBC, BUI, CUI, components, fragments, model: null, load };

// The items of a spatial tree, each once per listing, with its depth in items and its parent
// item (category nodes only group their children).
function treeItems(node, depth = 0, parent = null, out = []) {
  if (!node) return out;
  const isItem = Number.isInteger(node.localId);
  if (isItem) out.push({ localId: node.localId, depth: depth + 1, parent });
  for (const child of node.children ?? []) treeItems(child, isItem ? depth + 1 : depth, isItem ? node.localId : parent, out);
  return out;
}

// Every element matching a tag below a node, through the shadow roots the UI components render in.
function deep(root, tag, out = []) {
  if (root.shadowRoot) deep(root.shadowRoot, tag, out);
  for (const el of root.querySelectorAll("*")) {
    if (el.tagName === tag) out.push(el);
    if (el.shadowRoot) deep(el.shadowRoot, tag, out);
  }
  return out;
}

// The rows a person sees in a bim-table: each row's cell texts, labels' own text included.
function shownRows(table) {
  const text = (el) => (el.shadowRoot ? [...el.shadowRoot.childNodes].map(text).join(" ") : "")
    + [...el.childNodes].map((n) => (n.nodeType === Node.TEXT_NODE ? n.textContent : n.nodeType === Node.ELEMENT_NODE ? text(n) : "")).join(" ");
  const shown = (el) => [...el.getClientRects()].some((r) => r.width > 0 && r.height > 0);
  return deep(table, "BIM-TABLE-ROW")
    .map((row) => deep(row, "BIM-TABLE-CELL").filter(shown))
    .filter((cells) => cells.length > 0)
    .map((cells) => cells.map((cell) => text(cell).replace(/\s+/g, " ").trim()).filter(Boolean));
}

Object.assign(window.stock, { treeItems, deep, shownRows });

// The viewer page: loads /model.frag with the Fragments library and shows it.
// It opens at the model's own view where the file's metadata has one, else fitted; ?camera=fit
// asks for the fitted view anyway (isometric in a snapshot). With ?shot nothing moves and
// window.viewer.ready tells a driver when the picture is complete; window.viewer.error holds the
// message of anything that went wrong. window.viewer.views lists the views the panel offers,
// window.viewer.view the one last taken and window.viewer.camera where the camera is now.
// window.viewer.colours is the colouring drawn: "modelled" (the file's materials) or "layer";
// window.viewer.selected what the panel shows of the clicked element (in the 3D view or the tree);
// window.viewer.model the library's model, for a driver that asks it directly.
import * as THREE from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import * as FRAGS from "@thatopen/fragments";

const params = new URLSearchParams(location.search);
const shot = params.has("shot");
const wantFit = params.get("camera") === "fit";
const state = (window.viewer = { ready: false, error: null, items: 0, selected: null, layers: {}, colours: "modelled", model: null,
  views: [], view: null, camera: null });
const $ = (id) => document.getElementById(id);

function fail(message) {
  if (state.error) return;
  state.error = message;
  $("message").textContent = message;
  $("message").hidden = false;
  $("title").textContent = "Cannot show this model";
}
window.addEventListener("error", (event) => fail(String(event.message)));
window.addEventListener("unhandledrejection", (event) => fail(String(event.reason?.message ?? event.reason)));

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const isRgb = (value) => Array.isArray(value) && value.length === 3 && value.every((c) => Number.isInteger(c) && c >= 0 && c <= 255);
// The same colour space the library gives the file's own materials, so equal bytes look equal.
const toColor = ([r, g, b]) => new THREE.Color().setRGB(r / 255, g / 255, b / 255, THREE.SRGBColorSpace);

// Isometric: looking down the diagonal from the front right (Y is up, the model's front faces +Z).
const isoDirection = new THREE.Vector3(1, 1, 1).normalize();

function boxCorners(box) {
  const corners = [];
  for (const x of [box.min.x, box.max.x])
    for (const y of [box.min.y, box.max.y])
      for (const z of [box.min.z, box.max.z]) corners.push(new THREE.Vector3(x, y, z));
  return corners;
}

// Places the camera on the isometric diagonal so that the whole box fits with a small margin.
function fit(camera, box, aspect) {
  const center = box.getCenter(new THREE.Vector3());
  const radius = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 1e-3);
  camera.up.set(0, 1, 0);
  camera.zoom = 1;
  camera.position.copy(center).addScaledVector(isoDirection, radius * 4);
  camera.lookAt(center);
  camera.updateMatrixWorld();
  if (camera.isOrthographicCamera) {
    const inverse = camera.matrixWorldInverse;
    const extent = new THREE.Box3();
    for (const corner of boxCorners(box)) extent.expandByPoint(corner.applyMatrix4(inverse));
    // The frustum is centred on the projected box, not on the box's centre.
    const midX = (extent.min.x + extent.max.x) / 2, midY = (extent.min.y + extent.max.y) / 2;
    let halfW = Math.max((extent.max.x - extent.min.x) / 2, 1e-3) * 1.08;
    let halfH = Math.max((extent.max.y - extent.min.y) / 2, 1e-3) * 1.08;
    if (halfW / halfH > aspect) halfH = halfW / aspect;
    else halfW = halfH * aspect;
    Object.assign(camera, { left: midX - halfW, right: midX + halfW, top: midY + halfH, bottom: midY - halfH });
  } else {
    const vertical = THREE.MathUtils.degToRad(camera.fov) / 2;
    const horizontal = Math.atan(Math.tan(vertical) * aspect);
    const distance = (radius * 1.1) / Math.sin(Math.min(vertical, horizontal));
    camera.position.copy(center).addScaledVector(isoDirection, distance);
    camera.lookAt(center);
  }
  camera.near = radius / 100;
  camera.far = radius * 100;
  camera.updateProjectionMatrix();
  return center;
}

const isPoint = (p) => Array.isArray(p) && p.length === 3 && p.every(Number.isFinite);
const vector = (p) => new THREE.Vector3(...p);

// The metadata's views that a camera can take; files written before have none.
function readViews(metadata) {
  const list = Array.isArray(metadata?.views) ? metadata.views : [];
  const views = [];
  for (const v of list) {
    if (!v || !isPoint(v.eye) || !isPoint(v.target)) continue;
    const eye = vector(v.eye), target = vector(v.target);
    if (eye.distanceTo(target) < 1e-9) continue;
    const own = v.own === true;
    const name = typeof v.name === "string" ? v.name : "";
    views.push({
      label: own ? "Model view" : name || "(unnamed page)",
      name, own, eye, target,
      up: isPoint(v.up) && vector(v.up).lengthSq() > 1e-12 ? vector(v.up).normalize() : new THREE.Vector3(0, 1, 0),
      orthographic: v.orthographic === true,
      fov: Number.isFinite(v.fov) && v.fov > 0 && v.fov < 180 ? v.fov : 35,
      height: Number.isFinite(v.height) && v.height > 0 ? v.height : 0,
    });
  }
  return views;
}

// The up the camera takes: world Y when the view is not rolled, so the pose is the same and the
// orbit controls (which turn about the camera's up) stay level; the view's own otherwise.
function uprightUp(view) {
  const direction = view.target.clone().sub(view.eye).normalize();
  const worldUp = new THREE.Vector3(0, 1, 0);
  const right = direction.clone().cross(view.up);
  if (right.lengthSq() < 1e-12) return Math.abs(direction.y) < 0.99 ? worldUp : new THREE.Vector3(0, 0, -1);
  const level = Math.abs(right.normalize().y) < 1e-3 && view.up.y > 0 && Math.abs(direction.y) < 0.999;
  return level ? worldUp : view.up.clone();
}

// Near and far just enclose the box: a perspective view clips what is behind the eye, an
// orthographic one draws the whole model, as SketchUp does.
function clip(camera, box) {
  camera.updateMatrixWorld();
  const depths = boxCorners(box).map((corner) => -corner.applyMatrix4(camera.matrixWorldInverse).z);
  const nearest = Math.min(...depths), farthest = Math.max(...depths);
  const margin = Math.max(farthest - nearest, 1e-3) * 0.01;
  if (camera.isOrthographicCamera) {
    camera.near = nearest - margin;
    camera.far = farthest + margin;
  } else {
    camera.far = Math.max(farthest + margin, 1e-2);
    camera.near = Math.max(nearest - margin, camera.far / 5000);
  }
  camera.updateProjectionMatrix();
}

// Takes a saved view: SketchUp's fov and orthographic height are the vertical ones (its pictures
// are never taller than wide, so nothing shows it otherwise).
function place(camera, view, box, aspect) {
  camera.position.copy(view.eye);
  camera.up.copy(uprightUp(view));
  camera.lookAt(view.target);
  camera.updateMatrixWorld();
  camera.zoom = 1;
  if (camera.isOrthographicCamera) {
    let half = view.height / 2;
    if (!(half > 0)) {
      const extent = new THREE.Box3();
      for (const corner of boxCorners(box)) extent.expandByPoint(corner.applyMatrix4(camera.matrixWorldInverse));
      half = Math.max(Math.abs(extent.min.y), Math.abs(extent.max.y), 1e-3) * 1.08;
    }
    Object.assign(camera, { left: -half * aspect, right: half * aspect, top: half, bottom: -half });
  } else {
    camera.fov = view.fov;
    camera.aspect = aspect;
  }
  clip(camera, box);
}

// Where the camera is, for a driver: its position, the point it turns about, its projection.
function describeCamera(camera, target) {
  const triple = (v) => [v.x, v.y, v.z];
  const up = new THREE.Vector3(0, 1, 0).applyQuaternion(camera.quaternion);
  const out = { orthographic: camera.isOrthographicCamera === true, position: triple(camera.position), target: triple(target), up: triple(up) };
  if (camera.isOrthographicCamera) out.height = (camera.top - camera.bottom) / camera.zoom;
  else out.fov = camera.fov;
  return out;
}

async function main() {
  if (shot) document.body.classList.add("shot");
  const container = $("view");
  const width = container.clientWidth;
  const height = container.clientHeight;
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: shot });
  renderer.setPixelRatio(shot ? 1 : window.devicePixelRatio);
  renderer.setSize(width, height);
  container.appendChild(renderer.domElement);

  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0xf0f0f0);
  scene.add(new THREE.HemisphereLight(0xffffff, 0x808080, 2));
  const sun = new THREE.DirectionalLight(0xffffff, 1.5);
  sun.position.set(0.5, 1, 0.8);
  scene.add(sun);

  // A saved view may be either; the fitted one is orthographic in a snapshot, perspective here.
  const cameras = {
    perspective: new THREE.PerspectiveCamera(45, width / height, 0.01, 1000),
    orthographic: new THREE.OrthographicCamera(-1, 1, 1, -1, 0.01, 1000),
  };
  let camera = shot ? cameras.orthographic : cameras.perspective;

  const response = await fetch("/model.frag");
  if (!response.ok) throw new Error(`The model could not be read (HTTP ${response.status})`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  const info = await (await fetch("/model.json")).json();
  document.title = `${info.name} - brantlow viewer`;
  $("title").textContent = info.name;

  const fragments = new FRAGS.FragmentsModels("/lib/worker.mjs");
  const model = await fragments.load(bytes, { modelId: "model", camera });
  state.model = model;
  scene.add(model.object);
  const localIds = await model.getLocalIds();
  state.items = localIds.length;
  if (localIds.length === 0) throw new Error("This file holds no items: there is nothing to show.");

  // Layers: each element's Layer attribute, with those elements alone; files written before
  // elements had one name the layer by the category. Layers the file's metadata marks hidden
  // start switched off.
  const metadata = await model.getMetadata().catch(() => ({}));
  const hidden = metadata?.layer_hidden ?? {};
  const structure = await model.getSpatialStructure().catch(() => null);
  const elements = [...(await elementIds(model, structure))];
  const data = elements.length
    ? await model.getItemsData(elements, { attributesDefault: false, attributes: ["Layer"], relationsDefault: { attributes: false, relations: false } })
    : [];
  const byLayer = new Map();
  data.forEach((item, k) => {
    const category = text(item?._category);
    const layer = item?.Layer?.value ?? (/^IFC/.test(category) ? null : category);
    if (layer === null || layer === undefined || layer === "") return;
    if (!byLayer.has(layer)) byLayer.set(layer, []);
    byLayer.get(layer).push(elements[k]);
  });
  const list = $("layers");
  for (const layer of [...byLayer.keys()].sort((a, b) => a.localeCompare(b))) {
    const ids = byLayer.get(layer);
    const visible = hidden[layer] !== true;
    state.layers[layer] = { ids, visible };
    if (!visible) await model.setVisible(ids, false);
    const label = document.createElement("label");
    const box = document.createElement("input");
    box.type = "checkbox";
    box.checked = visible;
    box.dataset.layer = layer;
    box.addEventListener("change", async () => {
      state.layers[layer].visible = box.checked;
      await model.setVisible(ids, box.checked);
      await fragments.update(true);
    });
    label.append(box, ` ${layer} (${ids.length})`);
    list.appendChild(label);
  }
  setupColours(model, fragments, metadata?.layer_colors ?? {});

  await fragments.update(true);
  // Fitted to what is shown: hidden layers often hold far-away guides.
  const shown = Object.values(state.layers).filter((l) => l.visible).flatMap((l) => l.ids);
  let box = shown.length ? await model.getMergedBox(shown) : new THREE.Box3();
  if (box.isEmpty()) box = model.box.clone();
  if (box.isEmpty()) throw new Error("The model has items but no geometry: there is nothing to show.");
  let aspect = width / height;
  // Near and far from everything in the file: a hidden layer may be shown later.
  const bounds = model.box.isEmpty() ? box.clone() : model.box.clone().union(box);
  const views = readViews(metadata);
  const triple = (v) => [v.x, v.y, v.z];
  state.views = views.map((v) => ({ ...v, eye: triple(v.eye), target: triple(v.target), up: triple(v.up) }));
  let target = new THREE.Vector3();
  let controls = null;
  // A view by its place in state.views; none is the fitted one.
  const take = (index) => {
    const view = views[index] ?? null;
    const next = view ? (view.orthographic ? cameras.orthographic : cameras.perspective) : shot ? cameras.orthographic : cameras.perspective;
    if (view) {
      place(next, view, bounds, aspect);
      target = view.target.clone();
    } else {
      if (next.isPerspectiveCamera) next.fov = 45;
      target = fit(next, box, aspect);
    }
    if (next !== camera) {
      camera = next;
      model.useCamera(camera);
      if (controls) controls.object = camera;
    }
    if (controls) {
      controls.target.copy(target);
      controls.update();
    }
    state.view = view ? view.label : "Fit";
    for (const button of document.querySelectorAll("#views button")) button.setAttribute("aria-pressed", String(+button.dataset.index === index));
  };
  Object.defineProperty(state, "camera", { get: () => describeCamera(camera, controls ? controls.target : target), enumerable: true });
  const own = views.findIndex((v) => v.own);
  const start = own >= 0 && !wantFit ? own : -1;
  take(start);

  if (shot) {
    // The worker builds meshes after each update: wait until the model is idle for a few frames.
    let idle = 0;
    for (let round = 0; round < 400 && idle < 4; round++) {
      await fragments.update(true);
      await nextFrame();
      renderer.render(scene, camera);
      idle = model.isBusy ? 0 : idle + 1;
      await sleep(25);
    }
    renderer.render(scene, camera);
    state.ready = true;
    return;
  }

  controls = new OrbitControls(camera, renderer.domElement);
  controls.target.copy(target);
  controls.update();
  // Turned or moved, the camera sees the model at other depths.
  controls.addEventListener("change", () => {
    clip(camera, bounds);
    fragments.update();
  });
  controls.addEventListener("end", () => fragments.update(true));
  renderer.setAnimationLoop(() => renderer.render(scene, camera));
  window.addEventListener("resize", () => {
    renderer.setSize(container.clientWidth, container.clientHeight);
    aspect = container.clientWidth / container.clientHeight;
    cameras.perspective.aspect = aspect;
    // The orthographic view keeps its height and centre.
    const o = cameras.orthographic, middle = (o.left + o.right) / 2, half = ((o.top - o.bottom) / 2) * aspect;
    Object.assign(o, { left: middle - half, right: middle + half });
    for (const c of Object.values(cameras)) c.updateProjectionMatrix();
    fragments.update(true);
  });

  // The saved views, then the fitted one.
  views.forEach((view, index) => addViewButton(view.label, index));
  addViewButton("Fit", -1);
  $("views-section").hidden = false;
  function addViewButton(label, index) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    button.dataset.view = label;
    button.dataset.index = String(index);
    button.setAttribute("aria-pressed", String(index === start));
    button.addEventListener("click", () => {
      take(index);
      fragments.update(true);
    });
    $("views").appendChild(button);
  }

  // A selection, from the view or the tree, is highlighted and marked in the tree.
  const tree = await buildTree(model, structure);
  // One change at a time, so that a quick second selection does not interleave with the first.
  let highlighted = [];
  let drawing = Promise.resolve();
  onSelected = (localId) => (drawing = drawing.then(async () => {
    tree.mark(localId);
    if (highlighted.length) await model.resetHighlight(highlighted);
    highlighted = localId === null ? [] : tree.itemsUnder(localId);
    if (highlighted.length) await model.highlight(highlighted, selectionLook);
    await fragments.update(true);
  }));
  tree.onPick = (localId) => showItem(model, localId);

  // A click (not a drag) picks the item under the pointer and shows what the file says about it.
  let down = null;
  renderer.domElement.addEventListener("pointerdown", (event) => (down = { x: event.clientX, y: event.clientY }));
  renderer.domElement.addEventListener("pointerup", async (event) => {
    if (!down || Math.hypot(event.clientX - down.x, event.clientY - down.y) > 4) return;
    const mouse = new THREE.Vector2(event.clientX, event.clientY);
    const hit = await model.raycast({ camera, mouse, dom: renderer.domElement });
    await showItem(model, hit?.localId ?? null);
  });

  await nextFrame();
  state.ready = true;
}

// The items of the spatial tree; a file without one shows its items with geometry.
async function elementIds(model, structure) {
  const ids = new Set();
  const pending = [structure];
  while (pending.length) {
    const node = pending.pop();
    if (!node) continue;
    if (Number.isInteger(node.localId)) ids.add(node.localId);
    for (const child of node.children ?? []) pending.push(child);
  }
  if (ids.size === 0) for (const id of await model.getItemsIdsWithGeometry()) ids.add(id);
  return ids;
}

// "By layer" paints the items of each layer that has a colour; the others keep their materials.
// The snapshot never switches, so it always shows the file as modelled.
function setupColours(model, fragments, layerColors) {
  const painted = Object.entries(state.layers)
    .filter(([category, layer]) => Object.hasOwn(layerColors, category) && isRgb(layerColors[category]) && layer.ids.length > 0)
    .map(([category, layer]) => ({ ids: layer.ids, color: toColor(layerColors[category]) }));
  if (painted.length === 0 || shot) return;
  $("colours").hidden = false;
  // One change at a time: a quick second click must not interleave with the first.
  let pending = Promise.resolve();
  for (const radio of document.querySelectorAll("#colours input")) {
    radio.addEventListener("change", () => {
      if (!radio.checked) return;
      const mode = radio.value;
      pending = pending.then(async () => {
        if (mode === "layer") for (const { ids, color } of painted) await model.setColor(ids, color);
        else await model.resetColor(painted.flatMap(({ ids }) => ids));
        await fragments.update(true);
        state.colours = mode;
      }).catch((error) => fail(String(error?.message ?? error)));
    });
  }
}

// What the panel follows from an element: its definition and property sets, its material.
const related = {
  attributesDefault: true,
  relations: {
    IsDefinedBy: { attributes: true, relations: true },
    HasPropertySets: { attributes: true, relations: true },
    HasProperties: { attributes: true, relations: false },
    HasAssociations: { attributes: true, relations: false },
    DefinesOccurrence: { attributes: false, relations: false },
    ObjectTypeOf: { attributes: false, relations: false },
    AssociatedTo: { attributes: false, relations: false },
  },
};
const text = (attribute) => (attribute?.value === undefined || attribute?.value === null ? "" : String(attribute.value));
const categoryOf = (data) => text(data?._category);

function describe(data, guid, localId) {
  // Own attributes only: the library adds _category and the like, and relations come as arrays.
  const attributes = Object.fromEntries(Object.entries(data ?? {})
    .filter(([key, value]) => !key.startsWith("_") && value && typeof value === "object" && !Array.isArray(value) && "value" in value)
    .map(([key, value]) => [key, text(value)]));
  const definedBy = data?.IsDefinedBy ?? [];
  const type = definedBy.find((r) => categoryOf(r) === "IFCTYPEOBJECT");
  const material = (data?.HasAssociations ?? []).find((r) => categoryOf(r) === "IFCMATERIAL");
  // The element's own sets, then its definition's, which every placement of it shares.
  const entries = (set) => (set.HasProperties ?? []).map((p) => [text(p.Name), text(p.NominalValue)]);
  // Newer files list the definition's sets among the element's too: each is shown once.
  const sets = [];
  const ofDefinition = new Set((type?.HasPropertySets ?? []).map((set) => text(set._localId)));
  for (const set of definedBy.filter((r) => categoryOf(r) === "IFCPROPERTYSET" && !ofDefinition.has(text(r._localId)))) {
    sets.push([text(set.Name), entries(set)]);
  }
  for (const set of type?.HasPropertySets ?? []) sets.push([`${text(set.Name)} (definition)`, entries(set)]);
  return {
    name: attributes.Name ?? "",
    layer: attributes.Layer ?? categoryOf(data),
    guid: guid ?? "",
    localId,
    attributes,
    definition: text(type?.Name),
    material: material ? { name: text(material.Name), color: text(material.Color) } : null,
    sets: Object.fromEntries(sets.map(([name, entries]) => [name, Object.fromEntries(entries)])),
    setList: sets,
  };
}

function pairs(list, entries, field) {
  for (const [label, value] of entries) {
    const dt = document.createElement("dt");
    dt.textContent = label;
    dt.title = label;
    const dd = document.createElement("dd");
    dd.textContent = value;
    if (field) dd.dataset.field = label;
    list.append(dt, dd);
  }
}

// The model's tree as getSpatialStructure gives it: a node with a category and no item groups its
// children under that category, an item shows its name. Levels below the second start folded.
// The returned object marks the selected item (unfolding the way to it) and lists the items a
// selection covers: the item and those below it.
async function buildTree(model, structure) {
  const list = $("tree");
  const rows = new Map();
  const below = new Map();
  const ids = [];
  (function collect(node) {
    if (!node) return;
    if (Number.isInteger(node.localId)) ids.push(node.localId);
    for (const child of node.children ?? []) collect(child);
  })(structure);
  const names = new Map();
  if (ids.length) {
    const data = await model.getItemsData(ids, { attributesDefault: false, attributes: ["Name"], relationsDefault: { attributes: false, relations: false } });
    for (const item of data) names.set(item?._localId?.value, text(item?.Name));
  }
  const api = { onPick: null, mark: () => {}, itemsUnder: (id) => below.get(id) ?? [id] };

  const fold = (li, open) => {
    const children = li.querySelector(":scope > ul");
    if (!children) return;
    children.hidden = !open;
    li.setAttribute("aria-expanded", String(open));
    li.querySelector(":scope > .row > .toggle").textContent = open ? "▾" : "▸";
  };
  function render(node, depth) {
    const li = document.createElement("li");
    li.setAttribute("role", "treeitem");
    const row = document.createElement("div");
    row.className = "row";
    const toggle = document.createElement("button");
    toggle.className = "toggle";
    toggle.type = "button";
    const label = document.createElement("span");
    label.className = "label";
    row.append(toggle, label);
    li.append(row);
    const item = Number.isInteger(node.localId) ? node.localId : null;
    const covered = item === null ? [] : [item];
    if (item !== null) {
      li.dataset.localId = String(item);
      label.textContent = names.get(item) || node.category || `Item ${item}`;
      label.title = `${label.textContent} (${node.category ?? "item"} ${item})`;
      label.addEventListener("click", () => api.onPick?.(item));
      rows.set(item, li);
    } else {
      li.className = "group";
      label.textContent = node.category || "Group";
      label.addEventListener("click", () => fold(li, li.getAttribute("aria-expanded") !== "true"));
    }
    const children = node.children ?? [];
    if (children.length) {
      const ul = document.createElement("ul");
      ul.setAttribute("role", "group");
      for (const child of children) {
        const [childLi, childCovered] = render(child, depth + 1);
        ul.append(childLi);
        covered.push(...childCovered);
      }
      li.append(ul);
      toggle.addEventListener("click", () => fold(li, li.getAttribute("aria-expanded") !== "true"));
      fold(li, depth < 2);
    } else {
      toggle.disabled = true;
    }
    if (item !== null) below.set(item, covered);
    return [li, covered];
  }
  if (!structure) return api;
  list.append(render(structure, 0)[0]);
  $("tree-section").hidden = false;

  let marked = null;
  api.mark = (localId) => {
    marked?.removeAttribute("aria-selected");
    marked = localId === null ? null : rows.get(localId) ?? null;
    if (!marked) return;
    marked.setAttribute("aria-selected", "true");
    for (let li = marked.parentElement?.closest("li"); li; li = li.parentElement?.closest("li")) fold(li, true);
    marked.querySelector(":scope > .row").scrollIntoView({ block: "nearest" });
  };
  return api;
}

// Drawn over a selected item: a colour no material in a model is likely to share.
const selectionLook = { color: new THREE.Color(1, 0.8, 0.1), renderedFaces: FRAGS.RenderedFaces.TWO, opacity: 1, transparent: false };
let onSelected = async () => {};

// A click may land while the previous one is still being read: only the latest is shown.
let shownClick = 0;

async function showItem(model, localId) {
  const click = ++shownClick;
  let item = null;
  if (localId !== null) {
    const [data] = await model.getItemsData([localId], related);
    const [guid] = await model.getGuidsByLocalIds([localId]);
    item = describe(data, guid, localId);
  }
  if (click !== shownClick) return;
  await onSelected(item === null ? null : localId);
  if (click !== shownClick) return;

  const info = $("info");
  info.replaceChildren();
  $("definition").hidden = $("material").hidden = true;
  $("sets").replaceChildren();
  if (item === null) {
    state.selected = null;
    const hint = document.createElement("dd");
    hint.textContent = "Nothing there.";
    info.appendChild(hint);
    return;
  }
  const { setList, ...selected } = item;
  state.selected = selected;

  // Files written before layers became attributes still name the layer through the category.
  const shown = { Name: "", ...item.attributes };
  shown.Name = item.name || "(unnamed)";
  if (!("Layer" in shown)) shown.Layer = item.layer;
  pairs(info, [...Object.entries(shown), ["GUID", item.guid], ["Local id", String(localId)]], true);

  if (item.definition) {
    $("type").textContent = item.definition;
    $("definition").hidden = false;
  }
  if (item.material) {
    const swatch = document.querySelector("#material .swatch");
    const hex = /^#[0-9a-f]{6}$/i.test(item.material.color);
    swatch.hidden = !hex;
    swatch.style.backgroundColor = hex ? item.material.color : "";
    $("material-name").textContent = item.material.name;
    $("material-color").textContent = item.material.color;
    $("material").hidden = false;
  }
  for (const [name, entries] of setList) {
    const section = document.createElement("section");
    section.dataset.set = name;
    const heading = document.createElement("h3");
    heading.textContent = name;
    const list = document.createElement("dl");
    pairs(list, entries, false);
    section.append(heading, list);
    $("sets").appendChild(section);
  }
}

main().catch((error) => fail(String(error?.message ?? error)));

// Opens .frag files with the Fragments reader that viewers use and checks what a viewer sees.
// Usage: node check_frag.mjs <file.frag>...
// Every file must load, and every item's geometry must have finite positions, indices in range and
// the triangle count the file's own shells give. A sidecar <file.frag>.json adds the expectations
// of the scene it was written from: items, categories, GUIDs, names, metadata, spatial tree,
// triangles per item and materials.
import * as fs from "node:fs";
import * as zlib from "node:zlib";
import * as flatbuffers from "flatbuffers";
import * as FRAGS from "@thatopen/fragments";

function sameJson(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// Triangles per local id as written: each sample shows its shell's profiles for one item.
function writtenTriangles(bytes) {
  const model = FRAGS.Model.getRootAsModel(new flatbuffers.ByteBuffer(zlib.inflateSync(bytes)));
  const meshes = model.meshes();
  const counts = new Map();
  for (let k = 0; k < meshes.samplesLength(); k++) {
    const sample = meshes.samples(k);
    const localId = model.localIds(meshes.meshesItems(sample.item()));
    const shell = meshes.shells(meshes.representations(sample.representation()).id());
    const n = shell.type() === FRAGS.ShellType.BIG ? shell.bigProfilesLength() : shell.profilesLength();
    counts.set(localId, (counts.get(localId) ?? 0) + n);
  }
  const materials = [];
  for (let k = 0; k < meshes.materialsLength(); k++) {
    const m = meshes.materials(k);
    materials.push({ r: m.r(), g: m.g(), b: m.b(), a: m.a(), renderedFaces: m.renderedFaces() });
  }
  return { counts, materials };
}

function spatialNodes(node, ids) {
  if (!node) return 0;
  if (node.localId !== null && node.localId !== undefined) ids.push(node.localId);
  let count = 1;
  for (const child of node.children ?? []) count += spatialNodes(child, ids);
  return count;
}

// Keys in order, so that two objects compare by content.
function sorted(value) {
  if (Array.isArray(value) || value === null || typeof value !== "object") return value;
  return Object.fromEntries(Object.keys(value).sort().map((k) => [k, sorted(value[k])]));
}

// An element's definition, material and property sets as the library returns them through the
// relations a stock viewer follows.
function propertiesOf(model, id) {
  const [data] = model.getItemsData([id], {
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
  });
  const related = data?.IsDefinedBy ?? [];
  const type = related.find((r) => r._category?.value === "IFCTYPEOBJECT");
  // Each value with the type the library reports for it.
  const setsOf = (list) => Object.fromEntries(list.map((set) => [set.Name?.value,
    Object.fromEntries((set.HasProperties ?? []).map((p) => [p.Name?.value, { value: p.NominalValue?.value, type: p.NominalValue?.type }]))]));
  return {
    type: type?.Name?.value ?? "",
    description: data?.Description?.value ?? "",
    classification: data?.Classification?.value ?? "",
    material: data?.HasAssociations?.[0]?.Name?.value ?? "",
    sets: setsOf(related.filter((r) => r._category?.value === "IFCPROPERTYSET")),
    type_sets: setsOf(type?.HasPropertySets ?? []),
  };
}

function checkFile(file) {
  const problems = [];
  const bytes = new Uint8Array(fs.readFileSync(file));
  const model = new FRAGS.SingleThreadedFragmentsModel(file, bytes, false);
  const ids = model.getLocalIds();
  const written = writtenTriangles(bytes);

  let triangles = 0;
  const seen = new Map();
  for (const id of ids) {
    let count = 0;
    for (const mesh of model.getItemsGeometry([id]).flat()) {
      const positions = mesh.positions ?? [];
      const indices = mesh.indices ?? [];
      const vertices = positions.length / 3;
      if (!positions.every(Number.isFinite)) problems.push(`item ${id}: non-finite position`);
      if (!indices.every((i) => i < vertices)) problems.push(`item ${id}: index out of range`);
      if (mesh.localId !== id) problems.push(`item ${id}: geometry reports item ${mesh.localId}`);
      count += indices.length / 3;
    }
    seen.set(id, count);
    triangles += count;
    if (count !== (written.counts.get(id) ?? 0)) {
      problems.push(`item ${id}: reader shows ${count} triangles, file has ${written.counts.get(id) ?? 0}`);
    }
  }

  const sidecar = `${file}.json`;
  if (fs.existsSync(sidecar)) {
    const want = JSON.parse(fs.readFileSync(sidecar, "utf8"));
    const expect = (label, got, expected) => {
      if (!sameJson(got, expected)) problems.push(`${label}: got ${JSON.stringify(got)}, want ${JSON.stringify(expected)}`);
    };
    // Elements are the items of the spatial tree; the others hold what the elements relate to.
    const treeIds = [];
    expect("spatial nodes", spatialNodes(model.getSpatialStructure(), treeIds), want.spatial_nodes);
    const inTree = new Set(treeIds);
    const elements = ids.filter((id) => inTree.has(id));
    expect("items", elements.length, want.items);
    expect("local ids", elements, want.local_ids);
    const data = model.getItemsData(elements);
    expect("categories", data.map((d) => d._category?.value), want.categories);
    for (const category of new Set(want.categories)) {
      const listed = model.getItemsOfCategories([new RegExp(`^${category.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`)])[category] ?? [];
      expect(`items of category ${category}`, listed.sort((a, b) => a - b),
        want.local_ids.filter((_, k) => want.categories[k] === category));
    }
    // GUIDs: the file's own where the sidecar knows it, otherwise 22 IFC characters, never twice.
    const guids = model.getGuidsByLocalIds(elements);
    expect("guids", guids.map((g, k) => (want.guids[k] === null ? null : g)), want.guids);
    if (!guids.every((g) => /^[0-3][0-9A-Za-z_$]{21}$/.test(g ?? ""))) problems.push(`GUIDs not in the IFC form: ${JSON.stringify(guids)}`);
    if (new Set(guids).size !== guids.length) problems.push(`GUIDs repeat: ${JSON.stringify(guids)}`);
    want.metadata.generated_name_guids = model.getGuidsByLocalIds(want.generated_name_ids ?? []);
    expect("names", data.map((d) => d.Name?.value ?? ""), want.names);
    expect("metadata", model.getMetadata(), want.metadata);
    const foundBy = new Map();
    for (const [id, wanted] of Object.entries(want.properties ?? {})) {
      const got = propertiesOf(model, Number(id));
      expect(`properties of ${id}`, sorted(got), sorted(wanted));
      // A query by a property's text or number finds the element through its property set.
      for (const values of Object.values(wanted.sets)) {
        for (const { value } of Object.values(values)) {
          if (typeof value !== "string" && typeof value !== "number") continue;
          const pattern = typeof value === "string" ? new RegExp(`^${value.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) : value;
          // Elements of one definition share its values: each value is looked up once.
          const key = JSON.stringify(value);
          if (!foundBy.has(key)) foundBy.set(key, model.getItemsByQuery({ relation: { name: "IsDefinedBy", query: { relation: { name: "HasProperties",
            query: { attributes: { queries: [{ name: /^NominalValue$/, value: pattern }] } } } } } }));
          const found = foundBy.get(key);
          if (!found.includes(Number(id))) problems.push(`query by the value ${JSON.stringify(value)} misses item ${id}: ${JSON.stringify(found)}`);
        }
      }
    }
    // One project at the root; each element in its container, which lists it back, as storey
    // filters read them.
    const root = model.getSpatialStructure();
    expect("spatial root", [root?.category, root?.children?.length, root?.children?.[0]?.localId], ["IFCPROJECT", 1, 1]);
    const related = (id, name) => (model.getItemsData([id], { attributesDefault: false,
      relations: { [name]: { attributes: true, relations: false } } })[0]?.[name] ?? []).map((r) => r._localId?.value);
    const held = new Map();
    for (const [id, container] of Object.entries(want.containers ?? {})) {
      expect(`container of ${id}`, related(Number(id), "ContainedInStructure"), [container]);
      if (!held.has(container)) held.set(container, []);
      held.get(container).push(Number(id));
    }
    for (const [container, ids] of held) expect(`contents of ${container}`, related(container, "ContainsElements"), ids);
    expect("triangles", Object.fromEntries([...seen].filter(([, n]) => n > 0)),
      Object.fromEntries(Object.entries(want.triangles).filter(([, n]) => n > 0)));
    const key = (m) => `${m.r},${m.g},${m.b},${m.a},${m.renderedFaces}`;
    expect("materials", [...new Set(written.materials.map(key))].sort(), want.materials.map(key).sort());
  }
  model.dispose();
  return { problems, items: ids.length, triangles };
}

let passed = 0;
let failed = 0;
for (const file of process.argv.slice(2)) {
  try {
    const { problems, items, triangles } = checkFile(file);
    if (problems.length === 0) {
      passed++;
      console.log(`ok ${file}: ${items} items, ${triangles} triangles`);
    } else {
      failed++;
      console.log(`FAIL ${file}:\n  ${problems.slice(0, 20).join("\n  ")}`);
    }
  } catch (error) {
    failed++;
    console.log(`FAIL ${file}: the reader rejects it: ${error?.stack ?? error}`);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);

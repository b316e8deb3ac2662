// Converts an IFC file to .frag with the Fragments library's own IfcImporter, as a user would.
// Usage: node import_ifc.mjs <in.ifc> <out.frag> (beside node_modules, whose web-ifc it uses)
import * as fs from "node:fs";
import * as path from "node:path";
import { fileURLToPath } from "node:url";
import * as FRAGS from "@thatopen/fragments";

const [input, output] = process.argv.slice(2);
const importer = new FRAGS.IfcImporter();
importer.wasm = { path: path.join(path.dirname(fileURLToPath(import.meta.url)), "node_modules/web-ifc/"), absolute: true };
const bytes = await importer.process({ bytes: new Uint8Array(fs.readFileSync(input)) });
fs.writeFileSync(output, bytes);
console.log(`import_ifc: wrote ${output} (${bytes.length} bytes)`);

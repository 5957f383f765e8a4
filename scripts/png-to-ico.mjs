// Wraps PNG images (256 px at most) into a Windows .ico file, each kept as PNG inside it (read by
// Windows since Vista): node scripts/png-to-ico.mjs out.ico icon-256.png [more.png ...]
import { readFileSync, writeFileSync } from 'node:fs';

const [output, ...inputs] = process.argv.slice(2);
if (!output || inputs.length === 0) {
  console.error('usage : node scripts/png-to-ico.mjs sortie.ico image.png [image.png ...]');
  process.exit(2);
}
const images = inputs.map((path) => {
  const bytes = readFileSync(path);
  if (bytes.toString('latin1', 1, 4) !== 'PNG') throw new Error(`${path} n'est pas un PNG`);
  const width = bytes.readUInt32BE(16);
  const height = bytes.readUInt32BE(20);
  if (width > 256 || height > 256) throw new Error(`${path} dépasse 256 px (${width} × ${height})`);
  return { bytes, width, height };
});
const header = Buffer.alloc(6 + 16 * images.length);
header.writeUInt16LE(0, 0); // reserved
header.writeUInt16LE(1, 2); // icon
header.writeUInt16LE(images.length, 4);
let offset = header.length;
images.forEach(({ bytes, width, height }, i) => {
  const entry = 6 + 16 * i;
  header.writeUInt8(width % 256, entry); // 0 stands for 256
  header.writeUInt8(height % 256, entry + 1);
  header.writeUInt16LE(1, entry + 4); // colour planes
  header.writeUInt16LE(32, entry + 6); // bits per pixel
  header.writeUInt32LE(bytes.length, entry + 8);
  header.writeUInt32LE(offset, entry + 12);
  offset += bytes.length;
});
writeFileSync(output, Buffer.concat([header, ...images.map((image) => image.bytes)]));

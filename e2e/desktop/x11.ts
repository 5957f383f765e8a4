/**
 * What a person sees and does on the test's private X display, for windows no WebDriver reaches
 * (a start-up dialog, a page shown after the web process died): screenshots of the whole screen
 * through xwd, and windows found and keys pressed through xdotool.
 */
import { spawn, spawnSync } from 'node:child_process';
import { crc32, deflateSync } from 'node:zlib';

export interface Screen {
  DISPLAY: string;
  XAUTHORITY: string;
}

/** A private X server (Xvfb through xvfb-run), alive until stop(). */
export interface PrivateScreen {
  screen: Screen;
  stop(): void;
}

/**
 * `anyLocalClient` lets programs of other accounts on this machine draw on it (the server only
 * listens on its local socket).
 */
export async function startPrivateScreen(
  options: { anyLocalClient?: boolean } = {},
): Promise<PrivateScreen> {
  // xvfb-run waits for the server, then runs a shell that prints the display and its
  // authority file and stays until it is ended.
  const child = spawn(
    'xvfb-run',
    [
      '-a',
      '-s',
      `-screen 0 1280x900x24 -nolisten tcp${options.anyLocalClient ? ' -ac' : ''}`,
      'sh',
      '-c',
      'echo "$DISPLAY $XAUTHORITY"; exec sleep 3600',
    ],
    { detached: true, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  const line = await new Promise<string>((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      if (out.includes('\n')) resolve(out.trim());
    });
    child.once('exit', (code) => reject(new Error(`xvfb-run ended (${String(code)})`)));
  });
  const [display = '', authority = ''] = line.split(' ');
  return {
    screen: { DISPLAY: display, XAUTHORITY: authority },
    stop() {
      if (child.pid !== undefined && child.exitCode === null) {
        try {
          process.kill(-child.pid, 'SIGTERM');
        } catch {
          // already gone
        }
      }
    },
  };
}

function run(screen: Screen, command: string, args: string[]): string {
  const result = spawnSync(command, args, {
    env: { ...process.env, ...screen },
    encoding: 'latin1',
    maxBuffer: 64 << 20,
    timeout: 30_000,
  });
  if (result.error) throw result.error;
  return result.stdout;
}

/** Ids of the visible windows whose title is exactly `title`. */
export function windowsTitled(screen: Screen, title: string): string[] {
  return run(screen, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])
    .split('\n')
    .filter(Boolean);
}

/** Waits until a visible window has this title; its id. */
export async function waitForWindow(screen: Screen, title: string, what: string): Promise<string> {
  for (let i = 0; i < 600; i++) {
    const found = windowsTitled(screen, title);
    if (found[0] !== undefined) return found[0];
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`attente dépassée : ${what}`);
}

/** Presses keys in a window, as a person at its keyboard would. */
export function pressKeys(screen: Screen, window: string, ...keys: string[]): void {
  // No window manager runs on the test's screen: the window is given the focus directly.
  run(screen, 'xdotool', ['windowfocus', '--sync', window]);
  run(screen, 'xdotool', ['key', '--clearmodifiers', ...keys]);
}

/** Clicks at a point of the screen. */
export function clickAt(screen: Screen, x: number, y: number): void {
  run(screen, 'xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1']);
}

/** Where a window is on the screen, and its size. */
export function windowGeometry(
  screen: Screen,
  window: string,
): { x: number; y: number; width: number; height: number } {
  const values = Object.fromEntries(
    run(screen, 'xdotool', ['getwindowgeometry', '--shell', window])
      .split('\n')
      .filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), Number(l.slice(l.indexOf('=') + 1))]),
  ) as Record<string, number>;
  return {
    x: values['X'] ?? 0,
    y: values['Y'] ?? 0,
    width: values['WIDTH'] ?? 0,
    height: values['HEIGHT'] ?? 0,
  };
}

export interface Picture {
  width: number;
  height: number;
  /** RGB, three bytes a pixel, row by row. */
  rgb: Buffer;
}

/** The whole screen as xwd dumps it (ZPixmap, 24 or 32 bits a pixel), read into RGB. */
export function captureScreen(screen: Screen): Picture {
  const dump = Buffer.from(run(screen, 'xwd', ['-root', '-silent']), 'latin1');
  const field = (i: number) => dump.readUInt32BE(i * 4);
  const headerSize = field(0);
  const width = field(4);
  const height = field(5);
  const lsbFirst = field(7) === 0;
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const masks = [field(14), field(15), field(16)];
  const colours = field(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) {
    throw new Error(`xwd: ${bitsPerPixel} bits a pixel are not read here`);
  }
  const start = headerSize + colours * 12;
  const step = bitsPerPixel / 8;
  const rgb = Buffer.alloc(width * height * 3);
  const shifts = masks.map((m) => (m === 0 ? 0 : Math.log2(m & -m)));
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = start + y * bytesPerLine + x * step;
      let pixel = 0;
      for (let b = 0; b < step; b++) {
        const byte = dump[at + b] ?? 0;
        pixel = lsbFirst ? pixel + byte * 2 ** (8 * b) : pixel * 256 + byte;
      }
      for (let c = 0; c < 3; c++) {
        rgb[(y * width + x) * 3 + c] = ((pixel & (masks[c] ?? 0)) >>> (shifts[c] ?? 0)) & 0xff;
      }
    }
  }
  return { width, height, rgb };
}

/** The part of a picture inside a rectangle. */
export function crop(
  picture: Picture,
  area: { x: number; y: number; width: number; height: number },
): Picture {
  const x0 = Math.max(0, area.x);
  const y0 = Math.max(0, area.y);
  const width = Math.min(picture.width - x0, area.width);
  const height = Math.min(picture.height - y0, area.height);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    const from = ((y0 + y) * picture.width + x0) * 3;
    picture.rgb.copy(rgb, y * width * 3, from, from + width * 3);
  }
  return { width, height, rgb };
}

/** Number of distinct colours: a window that drew nothing has one or two. */
export function colourCount(picture: Picture): number {
  const seen = new Set<number>();
  for (let i = 0; i < picture.rgb.length; i += 3) {
    seen.add(
      (picture.rgb[i] ?? 0) * 65536 + (picture.rgb[i + 1] ?? 0) * 256 + (picture.rgb[i + 2] ?? 0),
    );
    if (seen.size > 1000) break;
  }
  return seen.size;
}

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body) >>> 0);
  return Buffer.concat([length, body, crc]);
}

/** PNG bytes of a picture. */
export function toPng(picture: Picture): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(picture.width, 0);
  header.writeUInt32BE(picture.height, 4);
  header[8] = 8; // bits a channel
  header[9] = 2; // RGB
  const rows = Buffer.alloc((picture.width * 3 + 1) * picture.height);
  for (let y = 0; y < picture.height; y++) {
    const line = y * (picture.width * 3 + 1);
    rows[line] = 0; // no filter
    picture.rgb.copy(rows, line + 1, y * picture.width * 3, (y + 1) * picture.width * 3);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

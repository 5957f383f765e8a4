// The encrypted backup's envelope: the key from the pass phrase (PBKDF2-SHA-256), AES-256-GCM, the
// file text with every byte as a JSON number, and reading such a file back piece by piece. No
// database here: the page and the backup worker both use it.
import { JsonStreamReader } from './json-stream';
import { MEDIA_TYPES } from '../platform/media-types';
import { Pacer, noProgress, type Progress } from '../platform/pacer';

export const BACKUP_ITERATIONS = 600_000;
export const MIN_BACKUP_ITERATIONS = 100_000;
export const MAX_BACKUP_ITERATIONS = 10_000_000;
export const BACKUP_PHRASE_MIN_LENGTH = 6;

export const PHRASE_TOO_SHORT = 'La phrase secrète doit contenir au moins 6 caractères.';
export const ENCRYPT_PHRASE_TOO_SHORT =
  'La phrase de sauvegarde doit contenir au moins 6 caractères.';
export const RESTORE_REFUSED = 'Phrase secrète incorrecte ou fichier de sauvegarde invalide.';
export const BACKUP_FAILED = 'Échec de la sauvegarde.';
export const BACKUP_CREATED = 'Sauvegarde chiffrée AES-256-GCM créée.';
export const RESTORE_CANCELLED_STORAGE =
  "Restauration annulée : la base de données n'a pas pu enregistrer la sauvegarde. Aucune donnée n'a été modifiée.";
export const RESTORE_CANCELLED_CONTENT =
  "Restauration annulée : le contenu déchiffré n'est pas une sauvegarde lisible. Aucune donnée n'a été modifiée.";
export const RESTORE_UNREADABLE =
  "Restauration impossible : le fichier de sauvegarde n'a pas pu être lu. Choisissez-le à nouveau ; aucune donnée n'a été modifiée.";
export const RESTORE_OUT_OF_MEMORY =
  "Restauration annulée : la mémoire disponible n'a pas suffi pour traiter ce fichier. Fermez d'autres applications puis réessayez ; aucune donnée n'a été modifiée.";

export const BACKUP_MEDIA_TYPE = MEDIA_TYPES.json;

export const backupFileName = (exportedAt: Date) =>
  `mrv-sauvegarde-${exportedAt.getTime()}.kavori.json`;

/** A refusal whose French text is meant for the user. */
export class BackupError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BackupError';
  }
}

/** The bytes of a file could not be read (the file itself, not its content, is at fault). */
export class SourceReadError extends Error {
  constructor(cause: unknown) {
    super(
      `Lecture du fichier impossible : ${cause instanceof Error ? cause.message : String(cause)}`,
    );
    this.name = 'SourceReadError';
  }
}

/** A buffer of the size asked for could not be had: the device ran short of memory. */
const isOutOfMemory = (error: unknown) => error instanceof RangeError;

/**
 * The message of a restore that failed before the database was touched: a file that could not be
 * read or a lack of memory is said as such, never as a wrong pass phrase.
 */
export function restoreFailureMessage(error: unknown): string {
  if (error instanceof BackupError) return error.message;
  if (error instanceof SourceReadError) return RESTORE_UNREADABLE;
  if (isOutOfMemory(error)) return RESTORE_OUT_OF_MEMORY;
  return RESTORE_REFUSED;
}

export interface Envelope {
  version: number;
  algorithme: string;
  kdf: string;
  iterations: number;
  sel: Uint8Array;
  iv: Uint8Array;
  donnees: Uint8Array;
}

export type BackupDocument = Record<string, unknown>;

export const phraseLength = (phrase: string) => [...phrase].length;

async function deriveKey(phrase: string, salt: Uint8Array, iterations: number) {
  const material = await crypto.subtle.importKey(
    'raw',
    new TextEncoder().encode(phrase),
    'PBKDF2',
    false,
    ['deriveKey'],
  );
  return crypto.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: new Uint8Array(salt), iterations },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

const ENCODE_SLICE = 1 << 20;

/**
 * The UTF-8 bytes of `JSON.stringify(document)`, produced record by record with pauses, so that a
 * document of many megabytes is never serialised in one block.
 */
export async function documentBytes(
  document: BackupDocument,
  pacer: Pacer = new Pacer(),
): Promise<Uint8Array> {
  return joinChunks(await documentChunks(document, pacer));
}

/** One buffer holding the chunks one after another. */
function joinChunks(chunks: readonly Uint8Array[]): Uint8Array {
  const total = chunks.reduce((n, c) => n + c.length, 0);
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const c of chunks) {
    bytes.set(c, offset);
    offset += c.length;
  }
  return bytes;
}

/** The bytes of `documentBytes`, as the chunks of about 1 MB they are made in. */
async function documentChunks(
  document: BackupDocument,
  pacer: Pacer = new Pacer(),
): Promise<Uint8Array[]> {
  const encoder = new TextEncoder();
  const chunks: Uint8Array[] = [];
  let pending: string[] = [];
  let pendingLength = 0;
  const flush = () => {
    if (pending.length === 0) return;
    chunks.push(encoder.encode(pending.join('')));
    pending = [];
    pendingLength = 0;
  };
  const emit = (text: string) => {
    pending.push(text);
    pendingLength += text.length;
    if (pendingLength >= ENCODE_SLICE) flush();
  };
  emit('{');
  let first = true;
  for (const [key, value] of Object.entries(document)) {
    const whole = Array.isArray(value) ? undefined : JSON.stringify(value);
    if (!Array.isArray(value) && whole === undefined) continue;
    emit(`${first ? '' : ','}${JSON.stringify(key)}:`);
    first = false;
    if (!Array.isArray(value)) {
      emit(whole!);
      continue;
    }
    emit('[');
    for (let i = 0; i < value.length; i += 1) {
      const item = JSON.stringify(value[i]) as string | undefined;
      emit(`${i === 0 ? '' : ','}${item ?? 'null'}`);
      if ((i & 255) === 255) await pacer.tick();
    }
    emit(']');
  }
  emit('}');
  flush();
  return chunks;
}

/** Encrypts a document with a fresh salt and IV. */
export async function encryptBackup(
  document: BackupDocument,
  phrase: string,
  iterations = BACKUP_ITERATIONS,
  pacer: Pacer = new Pacer(),
): Promise<Envelope> {
  if (phraseLength(phrase) < BACKUP_PHRASE_MIN_LENGTH)
    throw new BackupError(ENCRYPT_PHRASE_TOO_SHORT);
  return encryptBytes(await documentBytes(document, pacer), phrase, iterations);
}

/** Encrypts the UTF-8 bytes of a document with a fresh salt and IV. */
async function encryptBytes(
  plain: Uint8Array,
  phrase: string,
  iterations: number,
): Promise<Envelope> {
  const sel = crypto.getRandomValues(new Uint8Array(16));
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const key = await deriveKey(phrase, sel, iterations);
  const cipher = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv, tagLength: 128 },
    key,
    exactBytes(plain),
  );
  return {
    version: 1,
    algorithme: 'AES-256-GCM',
    kdf: 'PBKDF2-SHA-256',
    iterations,
    sel,
    iv,
    donnees: new Uint8Array(cipher),
  };
}

// "    <byte>" for every byte value: the array items of the two-space indented envelope.
const BYTE_LINES = Array.from({ length: 256 }, (_, b) => `    ${b}`);
const BYTES_PER_PART = 1 << 18;

function* byteArrayParts(bytes: Uint8Array): Generator<string> {
  if (bytes.length === 0) {
    yield '[]';
    return;
  }
  yield '[\n';
  for (let start = 0; start < bytes.length; start += BYTES_PER_PART) {
    const end = Math.min(bytes.length, start + BYTES_PER_PART);
    const lines = new Array<string>(end - start);
    for (let i = start; i < end; i += 1) lines[i - start] = BYTE_LINES[bytes[i]!]!;
    yield (start === 0 ? '' : ',\n') + lines.join(',\n');
  }
  yield '\n  ]';
}

/**
 * The file text, in parts whose concatenation is `JSON.stringify(envelope, null, 2)` with the byte
 * fields as arrays of numbers: one byte per line.
 */
export function* envelopeParts(envelope: Envelope): Generator<string> {
  yield `{\n  "version": ${JSON.stringify(envelope.version)},\n`;
  yield `  "algorithme": ${JSON.stringify(envelope.algorithme)},\n`;
  yield `  "kdf": ${JSON.stringify(envelope.kdf)},\n`;
  yield `  "iterations": ${JSON.stringify(envelope.iterations)},\n  "sel": `;
  yield* byteArrayParts(envelope.sel);
  yield ',\n  "iv": ';
  yield* byteArrayParts(envelope.iv);
  yield ',\n  "donnees": ';
  yield* byteArrayParts(envelope.donnees);
  yield '\n}';
}

export const envelopeText = (envelope: Envelope) => [...envelopeParts(envelope)].join('');

const BLOB_GROUP = 1 << 23;
const encodeAscii = (text: string) => new TextEncoder().encode(text);
// The bytes of "    <b>" (first item) and ",\n    <b>" (next items) for every byte value.
const FIRST_ITEM = Array.from({ length: 256 }, (_, b) => encodeAscii(`    ${b}`));
const NEXT_ITEM = Array.from({ length: 256 }, (_, b) => encodeAscii(`,\n    ${b}`));

/**
 * The file as a Blob, the same text as `envelopeText`. The byte arrays, which make up nearly all of
 * it, are written as ASCII straight into a buffer that becomes a Blob every 8 MB, with pauses:
 * no step handles hundreds of megabytes of text at once.
 */
export async function envelopeBlob(envelope: Envelope, pacer: Pacer = new Pacer()) {
  const groups: Blob[] = [];
  const buffer = new Uint8Array(BLOB_GROUP + 16);
  let used = 0;
  const flush = () => {
    groups.push(new Blob([buffer.slice(0, used)]));
    used = 0;
  };
  const text = (t: string) => {
    const bytes = encodeAscii(t);
    if (used + bytes.length > buffer.length) flush();
    if (bytes.length > buffer.length) groups.push(new Blob([bytes]));
    else {
      buffer.set(bytes, used);
      used += bytes.length;
    }
  };
  const array = async (bytes: Uint8Array) => {
    if (bytes.length === 0) {
      text('[]');
      return;
    }
    text('[\n');
    for (let i = 0; i < bytes.length; i += 1) {
      const item = (i === 0 ? FIRST_ITEM : NEXT_ITEM)[bytes[i]!]!;
      if (used + item.length > BLOB_GROUP) {
        flush();
        await pacer.tick();
      }
      buffer.set(item, used);
      used += item.length;
    }
    text('\n  ]');
  };
  const none = new Uint8Array(0);
  const [head] = envelopeText({ ...envelope, sel: none, iv: none, donnees: none }).split('"sel"');
  text(`${head}"sel": `);
  await array(envelope.sel);
  text(',\n  "iv": ');
  await array(envelope.iv);
  text(',\n  "donnees": ');
  await array(envelope.donnees);
  text('\n}');
  flush();
  return new Blob(groups, { type: BACKUP_MEDIA_TYPE });
}

const READ_CHUNK = 1 << 21;
const TEXT_SLICE = 1 << 19;

/**
 * One piece of a file, read on its own (never the whole file in one buffer). A read refused once
 * is tried again after a pause, since a large in-memory Blob may still be moving to disk; a second
 * refusal is a `SourceReadError`. A lack of memory is passed on as it is.
 */
async function readSlice(source: Blob, start: number, end: number, pacer: Pacer) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return new Uint8Array(await source.slice(start, end).arrayBuffer());
    } catch (error) {
      if (isOutOfMemory(error)) throw error;
      if (attempt >= 1) throw new SourceReadError(error);
      await pacer.pause();
    }
  }
}

/** Reads a JSON file (or its text, or its UTF-8 bytes) piece by piece, pausing between pieces. */
export async function readJsonSource(
  source: Blob | string | Uint8Array,
  options: { bytesAtTop?: boolean; pacer?: Pacer; progress?: Progress; step?: string } = {},
): Promise<unknown> {
  const pacer = options.pacer ?? new Pacer();
  const progress = options.progress ?? noProgress;
  const step = options.step ?? 'Lecture du fichier…';
  const reader = new JsonStreamReader({ bytesAtTop: options.bytesAtTop === true });
  const pushText = async (text: string) => {
    for (let i = 0; i < text.length; i += TEXT_SLICE) {
      reader.push(text.slice(i, i + TEXT_SLICE));
      await pacer.tick();
    }
  };
  if (typeof source === 'string') {
    for (let start = 0; start < source.length; start += TEXT_SLICE) {
      reader.push(source.slice(start, start + TEXT_SLICE));
      progress(step, Math.min(1, (start + TEXT_SLICE) / source.length));
      await pacer.tick();
    }
    return reader.end();
  }
  const decoder = new TextDecoder('utf-8');
  const size = source instanceof Uint8Array ? source.length : source.size;
  for (let start = 0; start < size; start += READ_CHUNK) {
    const bytes =
      source instanceof Uint8Array
        ? source.subarray(start, start + READ_CHUNK)
        : await readSlice(source, start, start + READ_CHUNK, pacer);
    await pushText(decoder.decode(bytes, { stream: true }));
    progress(step, Math.min(1, (start + READ_CHUNK) / size));
  }
  reader.push(decoder.decode());
  return reader.end();
}

function asBytes(value: unknown): Uint8Array | undefined {
  if (value instanceof Uint8Array) return value;
  if (!Array.isArray(value)) return undefined;
  if (!value.every((b) => typeof b === 'number' && Number.isInteger(b) && b >= 0 && b <= 255)) {
    return undefined;
  }
  return Uint8Array.from(value as number[]);
}

/**
 * The iteration count of a file: missing, null or zero mean 600 000; anything else must be an
 * integer from 100 000 to 10 000 000, so that a crafted file cannot hold the page for hours.
 */
export function envelopeIterations(value: unknown): number | undefined {
  if (value === undefined || value === null || value === 0) return BACKUP_ITERATIONS;
  if (typeof value !== 'number' || !Number.isInteger(value)) return undefined;
  if (value < MIN_BACKUP_ITERATIONS || value > MAX_BACKUP_ITERATIONS) return undefined;
  return value;
}

const NOTHING_CHANGED = "Aucune donnée n'a été modifiée.";

export const NOT_A_BACKUP = `Ce fichier n'est pas une sauvegarde chiffrée de l'application. ${NOTHING_CHANGED}`;
export const SYNC_PACKAGE_NOT_BACKUP = `Ce fichier est un paquet de synchronisation, pas une sauvegarde : importez-le depuis l'écran Équipe (« Importer paquet sync »). ${NOTHING_CHANGED}`;

/** A value of the file quoted in a message: short, on one line. */
const quoted = (value: unknown) => {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  const line = String(text).replace(/\s+/g, ' ');
  return line.length > 40 ? `${line.slice(0, 40)}…` : line;
};

export const unknownBackupVersion = (value: unknown) =>
  `Cette sauvegarde est au format « ${quoted(value)} », que cette version de l'application ne sait pas lire (format 1). ${NOTHING_CHANGED}`;
export const unknownBackupAlgorithm = (value: unknown) =>
  `Cette sauvegarde est chiffrée avec « ${quoted(value)} », que cette version de l'application ne sait pas déchiffrer (AES-256-GCM). ${NOTHING_CHANGED}`;
export const unknownBackupKdf = (value: unknown) =>
  `Cette sauvegarde dérive sa clé avec « ${quoted(value)} », que cette version de l'application ne sait pas lire (PBKDF2-SHA-256). ${NOTHING_CHANGED}`;
export const iterationsOutOfRange = (value: unknown) =>
  `Cette sauvegarde demande ${quoted(value)} itérations de dérivation de clé, hors de la plage acceptée (de 100 000 à 10 000 000). ${NOTHING_CHANGED}`;

interface EnvelopeParameters {
  iterations: number;
  sel: Uint8Array;
  iv: Uint8Array;
  donnees: Uint8Array;
}

/**
 * What decryption needs from a file, checked before any work; refuses anything else. A file that
 * is not an envelope, or whose format, cipher, key derivation or iteration count this version
 * does not read, says so rather than blaming the phrase. A member left out is taken as this
 * version's (older files may lack `iterations`).
 */
export function envelopeParameters(value: unknown): EnvelopeParameters {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new BackupError(RESTORE_REFUSED);
  }
  const v = value as Record<string, unknown>;
  if (!('donnees' in v) && !('sel' in v) && !('iv' in v)) {
    throw new BackupError(
      'version_format' in v || 'tables' in v ? SYNC_PACKAGE_NOT_BACKUP : NOT_A_BACKUP,
    );
  }
  if (v['version'] !== undefined && v['version'] !== 1) {
    throw new BackupError(unknownBackupVersion(v['version']));
  }
  if (v['algorithme'] !== undefined && v['algorithme'] !== 'AES-256-GCM') {
    throw new BackupError(unknownBackupAlgorithm(v['algorithme']));
  }
  if (v['kdf'] !== undefined && v['kdf'] !== 'PBKDF2-SHA-256') {
    throw new BackupError(unknownBackupKdf(v['kdf']));
  }
  const iterations = envelopeIterations(v['iterations']);
  if (iterations === undefined) throw new BackupError(iterationsOutOfRange(v['iterations']));
  const sel = asBytes(v['sel']);
  const iv = asBytes(v['iv']);
  const donnees = asBytes(v['donnees']);
  if (!sel || !iv || iv.length === 0 || !donnees) {
    throw new BackupError(RESTORE_REFUSED);
  }
  if (donnees.length < 16) throw new BackupError(RESTORE_REFUSED);
  return { iterations, sel, iv, donnees };
}

/** The bytes as a view over exactly their own buffer: no copy when they already are one. */
const exactBytes = (bytes: Uint8Array): Uint8Array<ArrayBuffer> =>
  bytes.byteOffset === 0 &&
  bytes.byteLength === bytes.buffer.byteLength &&
  bytes.buffer instanceof ArrayBuffer
    ? (bytes as Uint8Array<ArrayBuffer>)
    : new Uint8Array(bytes);

/**
 * Reads a backup file and decrypts it: the UTF-8 bytes of the backup document. A file that cannot
 * be read, a wrong phrase or a damaged file is refused before anything else happens.
 */
export async function openBackupFile(
  source: Blob | string,
  phrase: string,
  options: { pacer?: Pacer; progress?: Progress } = {},
): Promise<Uint8Array> {
  const envelope = await readJsonSource(source, { ...options, bytesAtTop: true });
  return decryptEnvelope(envelope, phrase, options.progress);
}

/** The decrypted bytes of an envelope; a wrong phrase or a damaged envelope is refused. */
export async function decryptEnvelope(
  envelope: unknown,
  phrase: string,
  progress: Progress = noProgress,
): Promise<Uint8Array> {
  const p = envelopeParameters(envelope);
  progress('Dérivation de la clé…');
  let plain: ArrayBuffer;
  try {
    const key = await deriveKey(phrase, p.sel, p.iterations);
    progress('Déchiffrement…');
    plain = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: new Uint8Array(p.iv), tagLength: 128 },
      key,
      exactBytes(p.donnees),
    );
  } catch (error) {
    throw isOutOfMemory(error) ? error : new BackupError(RESTORE_REFUSED);
  }
  return new Uint8Array(plain);
}

/** The backup document in decrypted bytes, read piece by piece. */
export async function parseBackupDocument(
  plain: Uint8Array,
  options: { pacer?: Pacer; progress?: Progress } = {},
): Promise<unknown> {
  try {
    return await readJsonSource(plain, {
      ...options,
      step: 'Lecture de la sauvegarde…',
    });
  } catch (error) {
    // The tag verified: the phrase was right, the content itself is unreadable.
    throw isOutOfMemory(error) ? error : new BackupError(RESTORE_CANCELLED_CONTENT);
  }
}

/** The text a failure of the backup shows in the dialog: our own French texts, else a fixed one. */
export const backupFailureMessage = (error: unknown) =>
  error instanceof BackupError ? error.message : BACKUP_FAILED;

// A JSON reader fed piece by piece, so that a file of several hundred megabytes is read without
// holding its whole text and without blocking the page: the caller pushes chunks and may pause
// between them. Arrays of bytes (integers 0–255) directly under the top-level object can be kept
// as Uint8Array instead of arrays of numbers, which is what the backup envelope is made of.

export class JsonSyntaxError extends Error {
  constructor(detail: string) {
    super(`JSON invalide : ${detail}`);
    this.name = 'JsonSyntaxError';
  }
}

type Container =
  | { kind: 'object'; value: Record<string, unknown>; key: string | undefined }
  | { kind: 'array'; items: unknown[] | undefined; bytes: ByteBuilder | undefined };

class ByteBuilder {
  data = new Uint8Array(1024);
  length = 0;

  push(byte: number): void {
    if (this.length === this.data.length) {
      const grown = new Uint8Array(this.data.length * 2);
      grown.set(this.data);
      this.data = grown;
    }
    this.data[this.length++] = byte;
  }

  result(): Uint8Array {
    return this.data.slice(0, this.length);
  }
}

const enum Mode {
  Value,
  AfterValue,
  Key,
  Colon,
  Str,
  Num,
  Word,
  Done,
}

const WS_SPACE = 0x20;
const WS_TAB = 0x09;
const WS_LF = 0x0a;
const WS_CR = 0x0d;
const isSpace = (c: number) => c === WS_SPACE || c === WS_LF || c === WS_CR || c === WS_TAB;
const NUMBER_RE = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$/;

function setMember(target: Record<string, unknown>, key: string, value: unknown): void {
  // A member called "__proto__" is a plain member, as JSON.parse makes it, never the prototype.
  if (key === '__proto__') {
    Object.defineProperty(target, key, {
      value,
      writable: true,
      enumerable: true,
      configurable: true,
    });
  } else {
    target[key] = value;
  }
}

export interface StreamOptions {
  /** Keep arrays of bytes found directly under the top-level object as Uint8Array. */
  bytesAtTop?: boolean;
}

export class JsonStreamReader {
  private readonly stack: Container[] = [];
  private mode = Mode.Value;
  private root: unknown = undefined;
  private text = '';
  private escape = false;
  private unicode = -1;
  private unicodeValue = 0;
  private stringIsKey = false;
  private token = '';
  private digits = 0;
  private simpleNumber = true;
  // Set by "{" or "[": the next character may close the container at once.
  private justOpened = false;
  // The bytes of the innermost open container, when it is an array still kept as bytes.
  private bytes: ByteBuilder | undefined;
  private readonly bytesAtTop: boolean;

  constructor(options: StreamOptions = {}) {
    this.bytesAtTop = options.bytesAtTop === true;
  }

  push(chunk: string): void {
    const n = chunk.length;
    let i = 0;
    while (i < n) {
      if (this.bytes && (this.mode === Mode.Value || this.mode === Mode.AfterValue)) {
        i = this.readByteRun(chunk, i);
        if (i === n) break;
      }
      const c = chunk.charCodeAt(i);
      switch (this.mode) {
        case Mode.Num: {
          // The run of number characters is taken at once; digits-only numbers are summed on the way.
          const start = i;
          let digits = this.digits;
          while (i < n) {
            const d = chunk.charCodeAt(i);
            if (d >= 0x30 && d <= 0x39) digits = digits * 10 + (d - 0x30);
            else if (d === 0x2d || d === 0x2b || d === 0x2e || d === 0x65 || d === 0x45) {
              this.simpleNumber = false;
            } else break;
            i += 1;
          }
          this.digits = digits;
          this.token += chunk.slice(start, i);
          if (i < n) this.endNumber(); // the delimiter is read again in the new mode
          continue;
        }
        case Mode.Str: {
          if (this.unicode >= 0) {
            const hex = parseInt(chunk[i]!, 16);
            if (Number.isNaN(hex)) throw new JsonSyntaxError('séquence \\u incorrecte.');
            this.unicodeValue = this.unicodeValue * 16 + hex;
            this.unicode += 1;
            i += 1;
            if (this.unicode === 4) {
              this.text += String.fromCharCode(this.unicodeValue);
              this.unicode = -1;
            }
            continue;
          }
          if (this.escape) {
            this.escape = false;
            i += 1;
            switch (c) {
              case 0x22:
                this.text += '"';
                break;
              case 0x5c:
                this.text += '\\';
                break;
              case 0x2f:
                this.text += '/';
                break;
              case 0x62:
                this.text += '\b';
                break;
              case 0x66:
                this.text += '\f';
                break;
              case 0x6e:
                this.text += '\n';
                break;
              case 0x72:
                this.text += '\r';
                break;
              case 0x74:
                this.text += '\t';
                break;
              case 0x75:
                this.unicode = 0;
                this.unicodeValue = 0;
                break;
              default:
                throw new JsonSyntaxError("séquence d'échappement inconnue.");
            }
            continue;
          }
          // Copy the run of plain characters up to the next quote or backslash at once.
          let end = i;
          while (end < n) {
            const d = chunk.charCodeAt(end);
            if (d === 0x22 || d === 0x5c) break;
            if (d < 0x20) throw new JsonSyntaxError('caractère de contrôle dans un texte.');
            end += 1;
          }
          if (end > i) this.text += chunk.slice(i, end);
          if (end === n) {
            i = n;
            continue;
          }
          i = end + 1;
          if (chunk.charCodeAt(end) === 0x5c) {
            this.escape = true;
            continue;
          }
          const text = this.text;
          this.text = '';
          if (this.stringIsKey) {
            (this.stack[this.stack.length - 1] as { key: string | undefined }).key = text;
            this.mode = Mode.Colon;
          } else {
            this.value(text);
          }
          continue;
        }
        case Mode.Word: {
          if (c >= 0x61 && c <= 0x7a) {
            this.token += chunk[i];
            i += 1;
            continue;
          }
          this.endWord();
          continue;
        }
        default:
          break;
      }
      i += 1;
      if (isSpace(c)) continue;
      const justOpened = this.justOpened;
      this.justOpened = false;
      switch (this.mode) {
        case Mode.Value:
          this.startValue(c, chunk[i - 1]!, justOpened);
          break;
        case Mode.AfterValue: {
          const top = this.stack[this.stack.length - 1];
          if (!top) throw new JsonSyntaxError('contenu après la fin du document.');
          if (c === 0x2c) {
            this.mode = top.kind === 'object' ? Mode.Key : Mode.Value;
          } else if (c === 0x7d && top.kind === 'object') {
            this.close();
          } else if (c === 0x5d && top.kind === 'array') {
            this.close();
          } else {
            throw new JsonSyntaxError('séparateur attendu.');
          }
          break;
        }
        case Mode.Key:
          if (c === 0x22) {
            this.stringIsKey = true;
            this.text = '';
            this.mode = Mode.Str;
          } else if (c === 0x7d && justOpened) {
            this.close();
          } else {
            throw new JsonSyntaxError('nom de membre attendu.');
          }
          break;
        case Mode.Colon:
          if (c !== 0x3a) throw new JsonSyntaxError('deux-points attendus.');
          this.mode = Mode.Value;
          break;
        case Mode.Done:
          throw new JsonSyntaxError('contenu après la fin du document.');
        default:
          throw new JsonSyntaxError('caractère inattendu.');
      }
    }
  }

  /**
   * The lines of a byte array ("  12,\n"), which make up nearly all of a backup file, read in one
   * tight loop: each number is summed as it is read, without a token or a pattern check. Anything
   * else (the closing bracket, a number cut by the end of the chunk, a value that is not a byte,
   * an error) is left at `i` for the general reader, in the same state it would have reached.
   */
  private readByteRun(chunk: string, start: number): number {
    const bytes = this.bytes!;
    const n = chunk.length;
    let afterValue = this.mode === Mode.AfterValue;
    let i = start;
    while (i < n) {
      const c = chunk.charCodeAt(i);
      if (isSpace(c)) {
        i += 1;
        continue;
      }
      if (afterValue) {
        if (c !== 0x2c) break;
        afterValue = false;
        this.justOpened = false;
        i += 1;
        continue;
      }
      if (c < 0x30 || c > 0x39) break;
      let value = c - 0x30;
      let j = i + 1;
      while (j < n && j - i <= 3) {
        const d = chunk.charCodeAt(j);
        if (d < 0x30 || d > 0x39) break;
        value = value * 10 + (d - 0x30);
        j += 1;
      }
      if (j === n) break;
      const next = chunk.charCodeAt(j);
      if (next !== 0x2c && next !== 0x5d && !isSpace(next)) break;
      if ((c === 0x30 && j - i > 1) || value > 255) break;
      bytes.push(value);
      afterValue = true;
      this.justOpened = false;
      i = j;
    }
    this.mode = afterValue ? Mode.AfterValue : Mode.Value;
    return i;
  }

  private startValue(c: number, ch: string, justOpened: boolean): void {
    if (c === 0x22) {
      this.stringIsKey = false;
      this.mode = Mode.Str;
      this.text = '';
    } else if (c === 0x7b) {
      this.bytes = undefined;
      this.stack.push({ kind: 'object', value: {}, key: undefined });
      this.mode = Mode.Key;
      this.justOpened = true;
    } else if (c === 0x5b) {
      const atTop = this.stack.length === 1 && this.stack[0]!.kind === 'object';
      this.bytes = atTop && this.bytesAtTop ? new ByteBuilder() : undefined;
      this.stack.push({
        kind: 'array',
        items: this.bytes ? undefined : [],
        bytes: this.bytes,
      });
      this.mode = Mode.Value;
      this.justOpened = true;
    } else if (c === 0x5d && justOpened) {
      this.close();
    } else if (c === 0x2d || (c >= 0x30 && c <= 0x39)) {
      this.mode = Mode.Num;
      this.token = ch;
      this.simpleNumber = c !== 0x2d;
      this.digits = c === 0x2d ? 0 : c - 0x30;
    } else if (c >= 0x61 && c <= 0x7a) {
      this.mode = Mode.Word;
      this.token = ch;
    } else {
      throw new JsonSyntaxError('valeur attendue.');
    }
  }

  private endNumber(): void {
    const token = this.token;
    if (!NUMBER_RE.test(token)) throw new JsonSyntaxError(`nombre incorrect « ${token} ».`);
    this.value(this.simpleNumber && token.length < 16 ? this.digits : Number(token));
  }

  private endWord(): void {
    const word = this.token;
    if (word === 'true') this.value(true);
    else if (word === 'false') this.value(false);
    else if (word === 'null') this.value(null);
    else throw new JsonSyntaxError(`mot inconnu « ${word} ».`);
  }

  /** A complete value: stored in its container, or as the document itself. */
  private value(v: unknown): void {
    const top = this.stack[this.stack.length - 1];
    this.mode = Mode.AfterValue;
    if (!top) {
      this.root = v;
      this.mode = Mode.Done;
      return;
    }
    if (top.kind === 'object') {
      setMember(top.value, top.key!, v);
      return;
    }
    if (top.bytes) {
      if (typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 255) {
        top.bytes.push(v);
        return;
      }
      top.items = Array.from(top.bytes.data.subarray(0, top.bytes.length));
      top.bytes = undefined;
      this.bytes = undefined;
    }
    top.items!.push(v);
  }

  private close(): void {
    const top = this.stack.pop()!;
    // A byte array holds no container, so the one now on top is never kept as bytes.
    this.bytes = undefined;
    if (top.kind === 'object') this.value(top.value);
    else this.value(top.bytes ? top.bytes.result() : top.items);
  }

  /** The document, once every chunk was pushed; throws when the text stopped short. */
  end(): unknown {
    if (this.mode === Mode.Num) this.endNumber();
    else if (this.mode === Mode.Word) this.endWord();
    if (this.mode !== Mode.Done) throw new JsonSyntaxError('texte incomplet.');
    return this.root;
  }
}

/** Parses a whole text at once (small documents, tests). */
export function parseJsonText(text: string, options: StreamOptions = {}): unknown {
  const reader = new JsonStreamReader(options);
  reader.push(text);
  return reader.end();
}

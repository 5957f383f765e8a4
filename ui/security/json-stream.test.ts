import { describe, expect, it } from 'vitest';
import { JsonStreamReader, parseJsonText } from './json-stream';

const VALID = [
  '{}',
  '[]',
  '0',
  '-0.5e-3',
  '"é\\u00e9\\n\\"\\\\\\/ 😀 \\ud83d\\ude00"',
  'true',
  'null',
  ' { "a" : [ 1 , 2.5 , -3 , 1e21 , 12345678901234567890 ] , "b" : { "c" : [ ] , "d" : { } } } ',
  '{"liste":[{"id":"x","n":null,"ok":false,"t":"Zone A — Commerçants"}],"vide":""}',
  '[[[]],[{}],"a,b]}"]',
];

const INVALID = [
  '',
  '{',
  '{"a":1,}',
  '[1,]',
  '[01]',
  '[1 2]',
  '{"a" 1}',
  '{a:1}',
  'tru',
  'nul',
  '"sans fin',
  '"\\x"',
  '"\\u12g4"',
  '{"a":1}}',
  '[1]x',
  '-',
  '1.',
  '"ligne\ncoupée"',
];

/** Feeds the text in pieces of `size` characters. */
function parseInPieces(text: string, size: number, bytesAtTop = false): unknown {
  const reader = new JsonStreamReader({ bytesAtTop });
  for (let i = 0; i < text.length; i += size) reader.push(text.slice(i, i + size));
  return reader.end();
}

describe('streamed JSON reading', () => {
  it.each(VALID)('reads %s as JSON.parse does, whole or one character at a time', (text) => {
    const expected: unknown = JSON.parse(text);
    expect(parseJsonText(text)).toEqual(expected);
    expect(parseInPieces(text, 1)).toEqual(expected);
    expect(parseInPieces(text, 3)).toEqual(expected);
  });

  it.each(INVALID)('refuses %j', (text) => {
    expect(() => JSON.parse(text)).toThrow();
    expect(() => parseJsonText(text)).toThrow(/JSON invalide/);
    expect(() => parseInPieces(text, 1)).toThrow(/JSON invalide/);
  });

  it('keeps member order and makes "__proto__" a plain member', () => {
    const parsed = parseJsonText('{"z":1,"__proto__":{"pollue":true},"a":2}') as Record<
      string,
      unknown
    >;
    expect(Object.keys(parsed)).toEqual(['z', '__proto__', 'a']);
    expect(Object.getPrototypeOf(parsed)).toBe(Object.prototype);
    expect((parsed as { pollue?: boolean }).pollue).toBeUndefined();
    expect(({} as { pollue?: boolean }).pollue).toBeUndefined();
  });

  it('keeps byte arrays under the top object as Uint8Array, other arrays as arrays', () => {
    const text = '{"sel":[0,255,\n 7],"vide":[],"mixte":[1,300],"autre":[1,"a"],"n":{"b":[1]}}';
    const parsed = parseInPieces(text, 2, true) as Record<string, unknown>;
    expect(parsed['sel']).toEqual(Uint8Array.from([0, 255, 7]));
    expect(parsed['vide']).toEqual(new Uint8Array(0));
    expect(parsed['mixte']).toEqual([1, 300]);
    expect(parsed['autre']).toEqual([1, 'a']);
    expect(parsed['n']).toEqual({ b: [1] });
  });

  const BYTE_ARRAYS = [
    '[\n    0,\n    255,\n    7\n  ]',
    '[1, 2 ,3 , 40 ,\t\r\n100]',
    '[ ]',
    '[0,0,0]',
    '[1,256,3]',
    '[1,2,-3]',
    '[1,2,3.5]',
    '[1,2,1e2]',
    '[1,[2],3]',
    '[1,{"a":1},3]',
    '[1,"x",2]',
    '[1,null]',
    '[12345678901234567890]',
  ];
  const BAD_BYTE_ARRAYS = [
    '[01]',
    '[0001]',
    '[1,,2]',
    '[1 2]',
    '[1,]',
    '[,1]',
    '[1',
    '[1}',
    '[1:2]',
  ];

  /** What JSON.parse gives, with arrays made only of bytes as Uint8Array. */
  const asBytes = (value: unknown) =>
    Array.isArray(value) && value.every((v) => Number.isInteger(v) && v >= 0 && v <= 255)
      ? Uint8Array.from(value as number[])
      : value;

  it.each(BYTE_ARRAYS)('reads the byte array %j as the general reader does, cut anywhere', (a) => {
    const text = `{"avant":"x","octets":${a},"apres":[4]}`;
    const expected = Object.fromEntries(
      Object.entries(JSON.parse(text) as Record<string, unknown>).map(([k, v]) => [k, asBytes(v)]),
    );
    for (const size of [1, 2, 3, 5, 7, text.length]) {
      expect(parseInPieces(text, size, true), `pieces of ${size}`).toEqual(expected);
    }
  });

  it.each(BAD_BYTE_ARRAYS)('refuses the byte array %j, cut anywhere', (a) => {
    const text = `{"octets":${a}}`;
    expect(() => JSON.parse(text)).toThrow();
    for (const size of [1, 2, 3, text.length]) {
      expect(() => parseInPieces(text, size, true)).toThrow(/JSON invalide/);
    }
  });
});

/** The four bytes every KEVO file starts with. */
export declare const MAGIC: string;
/** The widest page a file may hold, and the tallest. */
export declare const MAX_WIDTH: number;
export declare const MAX_HEIGHT: number;
/** The codec's version, "MAJOR.MINOR.PATCH" (the package's). */
export declare const version: string;

/** Every status of the codec: OK, or one of the ERROR_* (negative). */
export declare const Status: Readonly<{
  OK: number;
  ERROR_NO_MEMORY: number;
  ERROR_FILE_WRITE: number;
  /** The bytes are cut short (truncated). */
  ERROR_FILE_READ: number;
  ERROR_NO_FILE_NAME: number;
  ERROR_FILE_OPEN: number;
  ERROR_FILE_CREATE: number;
  ERROR_BAD_BITS_PER_PIXEL: number;
  ERROR_BAD_DIMENSIONS: number;
  /** Damaged data: a row that no encoder writes. */
  ERROR_BAD_STREAM: number;
  ERROR_NOT_KEVO: number;
  ERROR_INVALID_ARGUMENT: number;
  ERROR_BUFFER_TOO_SMALL: number;
  ERROR_UNSUPPORTED: number;
  ERROR_CALLBACK: number;
  [name: string]: number;
}>;

export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;
/** A colour as [red, green, blue], 0 to 255 each. */
export type Rgb = [number, number, number];

/** What a header says. */
export interface Header {
  width: number;
  height: number;
  /** Dots per inch; 0 when the file stores none. */
  xResolution: number;
  yResolution: number;
  /** 0, or 2 for a page stored bottom-up. */
  orientation: number;
}

export interface Info extends Header {
  /** Colour 0, then colour 1. */
  palette: [Rgb, Rgb];
}

/** A reduced view: `counts[y * width + x]` is the share of 1-bits in a block of `block` × `block` pixels, 0 to 64. */
export interface Overview {
  block: number;
  width: number;
  height: number;
  counts: Uint8Array;
}

export interface Image extends Info {
  /** Bytes per row: (width + 7) / 8. */
  rowBytes: number;
  /** height rows of rowBytes bytes; a 1-bit is colour 1, most significant bit first. */
  rows: Uint8Array;
  /** Status.OK, or (with `partial`) the fault that stopped the decode. */
  status: number;
  /** Rows decoded before the fault (height when none). */
  rowsDecoded: number;
  /**
   * Rows at the top that are certainly right: all of them on success, rowsDecoded for a
   * truncated file, 0 for damaged data (the rows before the one where the damage showed may be
   * wrong too).
   */
  rowsExact: number;
  /** With `overview`: reduced views, blocks of 8, 16, 32, ... pixels, the last at most 256 on either side. */
  overview?: Overview[];
}

export declare class KevoError extends Error {
  /** One of Status. */
  status: number;
  /** What the header says, when it could be read (also of a page that is refused). */
  header: Header | null;
  /** For a damaged or truncated stream. */
  rowsDecoded?: number;
  rowsExact?: number;
}

/** The words for a status. */
export declare function statusText(status: number): string;
/** Whether the bytes start with MAGIC. */
export declare function isKevo(bytes: Uint8Array): boolean;
/** The header of a KEVO file. Throws KevoError. */
export declare function probe(file: Bytes): Info;
/** What decode refuses unless told otherwise: pages of more pixels than this (2 ** 27). */
export declare const DEFAULT_MAX_PIXELS: number;
export interface DecodeOptions {
  /** A damaged or truncated stream gives its status and the rows decoded, rather than a throw. */
  partial?: boolean;
  /** Adds reduced views. */
  overview?: boolean;
  /**
   * A page of more pixels (width × height) than this is refused with Status.ERROR_TOO_LARGE
   * before anything is decoded; default DEFAULT_MAX_PIXELS, Infinity for no limit.
   */
  maxPixels?: number;
  /**
   * Rows to decode into instead of a new array (at least rowBytes × height bytes, else
   * Status.ERROR_BUFFER_TOO_SMALL), or a function that is given that size once the header is
   * read and returns them (undefined: a new array). The image's rows are then their first
   * rowBytes × height bytes, every one of them written, the rest left as they were.
   */
  into?: Uint8Array | ((size: number) => Uint8Array | undefined);
}
/** Decodes a KEVO file. Throws KevoError; with `partial`, a damaged or truncated stream gives its status instead. */
export declare function decode(file: Bytes, options?: DecodeOptions): Image;
/** Reduced views of packed rows. */
export declare function overviews(rows: Bytes, width: number, height: number): Overview[];

export interface EncodeSettings {
  width: number;
  height: number;
  /** Bytes from one row's start to the next; default (width + 7) / 8. */
  stride?: number;
  /** Default 300. */
  xResolution?: number;
  yResolution?: number;
  /** 0 (default), or non-zero for a page stored bottom-up. */
  orientation?: number;
  /**
   * Default [[255, 255, 255], [0, 0, 0]]: a 1-bit is black ink. Anything but two entries of
   * three integers 0 to 255 is refused with Status.ERROR_INVALID_ARGUMENT.
   */
  palette?: [Rgb, Rgb];
}

/** Encodes packed rows into the bytes of a KEVO file. Throws KevoError. */
export declare function encode(rows: Bytes, settings: EncodeSettings): Uint8Array;

/** RGBA pixels made bi-level (packed rows) as `kevo encode` does a picture. */
export declare function threshold(rgba: Bytes, width: number, height: number,
                                  options?: { threshold?: number; colour?: boolean }): Uint8Array;

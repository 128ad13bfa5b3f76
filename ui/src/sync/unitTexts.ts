// The texts of a screenplay's units by unit id, in the units' order. A long screenplay makes
// thousands of units, and most reads only walk them or use none of them (the views ask for the
// listed units alone): the index by id is made when a text is first asked for by id. The ids are
// distinct.
export class UnitTexts implements ReadonlyMap<string, string> {
  readonly #ids: readonly string[];
  readonly #texts: readonly string[];
  #index: Map<string, number> | null = null;

  constructor(ids: readonly string[], texts: readonly string[]) {
    this.#ids = ids;
    this.#texts = texts;
  }

  get size(): number {
    return this.#ids.length;
  }

  #place(id: string): number | undefined {
    if (this.#index === null) {
      this.#index = new Map();
      for (let i = 0; i < this.#ids.length; i += 1) this.#index.set(this.#ids[i], i);
    }
    return this.#index.get(id);
  }

  get(id: string): string | undefined {
    const i = this.#place(id);
    return i === undefined ? undefined : this.#texts[i];
  }

  has(id: string): boolean {
    return this.#place(id) !== undefined;
  }

  forEach(visit: (text: string, id: string, texts: ReadonlyMap<string, string>) => void, thisArg?: unknown): void {
    for (let i = 0; i < this.#ids.length; i += 1) visit.call(thisArg, this.#texts[i], this.#ids[i], this);
  }

  *entries(): MapIterator<[string, string]> {
    for (let i = 0; i < this.#ids.length; i += 1) yield [this.#ids[i], this.#texts[i]];
  }

  *keys(): MapIterator<string> {
    yield* this.#ids;
  }

  *values(): MapIterator<string> {
    yield* this.#texts;
  }

  [Symbol.iterator](): MapIterator<[string, string]> {
    return this.entries();
  }
}

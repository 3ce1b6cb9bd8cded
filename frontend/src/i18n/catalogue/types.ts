/** The shape of a catalogue: the same nested keys as `T`, every text a string. */
export type CatalogueOf<T> = {
  readonly [K in keyof T]: T[K] extends string ? string : CatalogueOf<T[K]>
}

// Blank means empty once Unicode white space is taken off both ends; the
// values themselves are kept untrimmed unless a caller trims on purpose.
const EDGES = /^\p{White_Space}+|\p{White_Space}+$/gu;

export function trimText(text: string): string {
  return text.replace(EDGES, '');
}

export function isBlank(text: string | null | undefined): boolean {
  return text == null || trimText(text) === '';
}

// Band, persona and index tables shared by the page's views.

export type Band = 'sereno' | 'attenzione' | 'a_rischio';
export type Persona = 'ragazzo' | 'adulto' | 'pro';

export const bandLabels: Record<Band, string> = {
  sereno: 'Sereno',
  attenzione: 'Attenzione',
  a_rischio: 'A rischio',
};

// The avatar's border; the stylesheet's band badges use slightly different tones.
export const bandColors: Record<Band, string> = {
  sereno: '#1E9DB6',
  attenzione: '#E0A100',
  a_rischio: '#D64545',
};

export type IndexKey = 'focus_index' | 'stress_index' | 'exec_paralysis_index';

// In drawing, legend and alignment order.
export const indexSeries: ReadonlyArray<{ key: IndexKey; label: string; color: string }> = [
  { key: 'focus_index', label: 'Focus', color: '#1e9db6' },
  { key: 'stress_index', label: 'Stress', color: '#d99a00' },
  { key: 'exec_paralysis_index', label: 'Blocco esecutivo', color: '#7b61ff' },
];

export function isBand(value: unknown): value is Band {
  return typeof value === 'string' && Object.hasOwn(bandLabels, value);
}

// The band's label, or the value itself when the table has none.
export function bandLabel(band: string): string {
  return isBand(band) ? bandLabels[band] : band;
}

// The backend's `ai_persona` as an avatar persona.
export function personaOf(aiPersona: string | null | undefined): Persona {
  if (aiPersona === 'sidekick') return 'ragazzo';
  if (aiPersona === 'senior_colleague') return 'pro';
  return 'adulto';
}

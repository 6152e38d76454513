import { useEffect, useState } from 'react';
import { personaOf, type Persona } from '../app/bands';
import { announce, invoke } from '../app/bridge';
import { PemoAvatar } from '../app/PemoAvatar';
import { pollWithBackoff } from '../app/poll';
import { fetchLearningState } from '../feedback/learning';
import { bandOf } from './types';

export const PRESENCE_POLL_MS = 60_000;

const presenceTexts: Readonly<Record<string, string>> = {
  sereno: 'Sto monitorando — tutto sereno.',
  attenzione: "Sto monitorando — ti tengo d'occhio, momento un po' carico.",
  a_rischio: 'Sto monitorando — sono qui, se vuoi fermiamoci un attimo.',
};

export function presenceText(band: string): string | null {
  return Object.hasOwn(presenceTexts, band) ? presenceTexts[band] : null;
}

// The persona card: Pemo's face in the user's persona and a line for the band.
export function PemoPresence() {
  const [band, setBand] = useState<string | null>(null);
  const [persona, setPersona] = useState<Persona>('adulto');

  useEffect(() => {
    let alive = true;
    fetchLearningState().then(
      (state) => {
        const aiPersona = state?.ai_persona;
        if (alive) setPersona(personaOf(typeof aiPersona === 'string' ? aiPersona : undefined));
      },
      // The default face stays.
      () => {},
    );
    let known: string | null = null;
    const stop = pollWithBackoff(async () => {
      const next = bandOf(await invoke('get_wellbeing', { trendCount: 1 }));
      if (!alive || next === null) return;
      // A change of band, not the first reading, is said out loud once.
      const line = presenceText(next);
      if (known !== null && next !== known && line !== null) {
        announce(line).catch((e: unknown) => console.warn('pemo: annuncio del cambio di fascia fallito:', e));
      }
      known = next;
      setBand(next);
    }, PRESENCE_POLL_MS);
    return () => {
      alive = false;
      stop();
    };
  }, []);

  const shown = band ?? 'sereno';
  const text = presenceText(shown);
  return (
    <div className="pemo-presence">
      <PemoAvatar band={shown} persona={persona} size={88} />
      {/* The band that changes while shown is this card's (its 60-second
          poll): its line is read out politely; the 5-second figures are not.
          The line is a new element for each band: WebKitGTK announces an
          element added to a live region, not text changed in place. Screen
          readers that ignore it hear the window's announcement instead. */}
      <div className="pemo-presence-text" aria-live="polite">
        <div>
          <b>Pemo</b>
        </div>
        {text !== null && (
          <div key={shown} className="hint">
            {text}
          </div>
        )}
      </div>
    </div>
  );
}

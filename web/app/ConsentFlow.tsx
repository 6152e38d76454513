import { useState, type FormEvent } from 'react';
import { invoke } from './bridge';
import { ageClass, birthDateFromTexts, isValidBirthDate } from './age';
import { useStepFocus } from './focus';
import { useGuardedAction, useMounted } from './hooks';

export type AgeBand = '14_17' | 'adult';

export interface ConsentFlowProps {
  onConsented: (ageBand: AgeBand) => void;
}

type Stage = 'age' | 'under14' | 'consent';

export function ConsentFlow({ onConsented }: ConsentFlowProps) {
  const mounted = useMounted();
  const [stage, setStage] = useState<Stage>('age');
  const [day, setDay] = useState('');
  const [month, setMonth] = useState('');
  const [year, setYear] = useState('');
  const [band, setBand] = useState<AgeBand>('adult');
  const [dateError, setDateError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, guard] = useGuardedAction(setError);
  const screen = useStepFocus<HTMLElement>(stage);

  const onContinue = (e: FormEvent) => {
    e.preventDefault();
    const birth = birthDateFromTexts(day, month, year);
    if (!isValidBirthDate(birth)) {
      setDateError('Inserisci una data valida (giorno, mese, anno).');
      return;
    }
    setDateError(null);
    const cls = ageClass(birth, new Date());
    if (cls === 'blocked') {
      setStage('under14');
      return;
    }
    setBand(cls === 'minor' ? '14_17' : 'adult');
    setStage('consent');
  };

  const onAccept = () =>
    guard(async () => {
      await invoke('give_consent', { ageBand: band });
      if (mounted.current) onConsented(band);
    });

  if (stage === 'under14') {
    return (
      <main ref={screen} className="container">
        <h1>Pemo è per i 14 anni in su</h1>
        <p>
          Al momento Pemo è disponibile solo per chi ha almeno 14 anni. Se pensi ci sia un errore,
          controlla la data di nascita inserita.
        </p>
        <button type="button" onClick={() => setStage('age')}>
          Indietro
        </button>
      </main>
    );
  }

  if (stage === 'consent') {
    return (
      <main ref={screen} className="container">
        <h1>Consenso al monitoraggio</h1>
        <div className="consent-text">
          <p>
            Pemo osserva <strong>in locale, sul tuo dispositivo</strong>, alcuni segnali (categoria
            dell'app attiva — IDE, browser, comunicazione — e tempo di inattività) per calcolare tre
            indicatori: focus, stress, blocco esecutivo.
          </p>
          <p>
            Al backend viene inviato <strong>solo questo: tre numeri tra 0 e 1</strong>. Non viene mai
            inviato il titolo delle finestre, il contenuto dello schermo, il testo digitato o il nome
            dei siti visitati — questi dati non lasciano mai il tuo dispositivo, e l'app non e'
            nemmeno in grado di leggerli.
          </p>
          <p>
            <strong>Chiudere la finestra con la X non ferma il monitoraggio.</strong> Pemo si riduce a
            un'icona nell'area di notifica (system tray) e continua a calcolare gli indici in
            background. Per interrompere davvero il monitoraggio scegli <strong>"Esci"</strong> dal
            menu dell'icona nel tray: solo così Pemo smette di girare.
          </p>
        </div>
        {error && <p className="error">{error}</p>}
        <button type="button" disabled={busy} onClick={() => void onAccept()}>
          {busy ? 'Attendere...' : 'Accetto, inizia il monitoraggio'}
        </button>
      </main>
    );
  }

  const dateFields = [
    { label: 'Giorno', placeholder: 'GG', maxLength: 2, value: day, set: setDay },
    { label: 'Mese', placeholder: 'MM', maxLength: 2, value: month, set: setMonth },
    { label: 'Anno', placeholder: 'AAAA', maxLength: 4, value: year, set: setYear },
  ];

  return (
    <main ref={screen} className="container">
      <h1>Prima di iniziare</h1>
      <p>Qual è la tua data di nascita? Serve solo a verificare l'età: non la salviamo.</p>
      <form className="form" onSubmit={onContinue} noValidate>
        <div className="dob-row row">
          {dateFields.map((f) => (
            <input
              key={f.label}
              type="text"
              inputMode="numeric"
              maxLength={f.maxLength}
              size={f.maxLength + 2}
              placeholder={f.placeholder}
              aria-label={f.label}
              value={f.value}
              onChange={(e) => f.set(e.target.value)}
            />
          ))}
        </div>
        {dateError && <p className="error">{dateError}</p>}
        <button type="submit">Continua</button>
      </form>
    </main>
  );
}

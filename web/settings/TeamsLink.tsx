import { useRef, useState } from 'react';
import { invoke } from '../app/bridge';
import { useMounted } from '../app/hooks';

export function TeamsLink() {
  const mounted = useMounted();
  const [code, setCode] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  // Each click asks for a new code; only the newest request may show its answer.
  const latest = useRef(0);

  const generate = async () => {
    const mine = ++latest.current;
    setFailed(false);
    try {
      const reply = await invoke<string>('create_channel_link_code');
      if (mounted.current && latest.current === mine) setCode(String(reply));
    } catch (e) {
      console.warn('pemo: generazione codice Teams fallita:', e);
      if (mounted.current && latest.current === mine) setFailed(true);
    }
  };

  return (
    <section>
      <h3>Collega Microsoft Teams</h3>
      <p className="hint">
        Con Teams collegato, Pemo può lasciarti i suggerimenti in chat. Genera un codice, poi nella chat con Pemo in
        Teams scrivi: <strong>collega &lt;codice&gt;</strong>. Vale 15 minuti.
      </p>
      <button type="button" onClick={() => void generate()}>
        {code === null ? 'Genera codice di collegamento' : `Codice: ${code} — scrivilo al bot`}
      </button>
      {failed && <p className="error">Generazione fallita: controlla la connessione e riprova.</p>}
    </section>
  );
}

import { useState, type FormEvent } from 'react';
import { invoke } from './bridge';
import type { PageConfig } from './config';
import { useGuardedAction, useMounted } from './hooks';
import { isBlank } from './text';

export interface ConfigScreenProps {
  initial: PageConfig;
  onSaved: (config: PageConfig) => void;
}

export function ConfigScreen({ initial, onSaved }: ConfigScreenProps) {
  const mounted = useMounted();
  const [draft, setDraft] = useState<PageConfig>(initial);
  const [error, setError] = useState<string | null>(null);
  const [saving, guard] = useGuardedAction(setError);

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    void guard(async () => {
      if (isBlank(draft.supabase_url) || isBlank(draft.supabase_anon_key)) {
        throw 'Compila URL e anon key.';
      }
      const saved = draft;
      // The token members ride along; the native side ignores them.
      await invoke('save_config', { config: saved });
      if (mounted.current) onSaved(saved);
    });
  };

  return (
    <main className="container">
      <h1>Configura Pemo</h1>
      <p className="hint">
        Questi valori vengono salvati sul disco locale (cartella dati dell'app), non in un file{' '}
        <code>.env</code>. Li trovi nel pannello del tuo progetto Supabase.
      </p>
      <form className="form" onSubmit={onSubmit} noValidate>
        <label>
          Supabase URL
          <input
            type="text"
            inputMode="url"
            placeholder="https://il-tuo-progetto.supabase.co"
            value={draft.supabase_url}
            onChange={(e) => setDraft({ ...draft, supabase_url: e.target.value })}
          />
        </label>
        <label>
          Supabase anon key
          <input
            type="text"
            placeholder="anon key (pubblica, non service_role)"
            value={draft.supabase_anon_key}
            onChange={(e) => setDraft({ ...draft, supabase_anon_key: e.target.value })}
          />
        </label>
        {error && <p className="error">{error}</p>}
        <button type="submit" disabled={saving}>
          {saving ? 'Salvataggio...' : 'Salva configurazione'}
        </button>
      </form>
    </main>
  );
}

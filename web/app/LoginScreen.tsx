import { useState, type FormEvent } from 'react';
import { invoke } from './bridge';
import { loginWithPassword, sendEmailCode, verifyEmailCode, type SessionTokens } from './auth';
import type { PageConfig } from './config';
import { useStepFocus } from './focus';
import { useGuardedAction, useMounted } from './hooks';
import { isBlank, trimText } from './text';
import { webRequest } from './webApi';

export interface LoginScreenProps {
  config: PageConfig;
  banner: string | null;
  onLoggedIn: (config: PageConfig) => void;
}

type Mode = 'otp' | 'password';

interface FieldProps {
  label: string;
  type: 'email' | 'text' | 'password';
  inputMode?: 'numeric';
  autoComplete: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
}

function Field({ label, onChange, ...input }: FieldProps) {
  return (
    <label>
      {label}
      <input {...input} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}
type Step = 'email' | 'code';

export function LoginScreen({ config, banner, onLoggedIn }: LoginScreenProps) {
  const mounted = useMounted();
  const [mode, setMode] = useState<Mode>('otp');
  const [step, setStep] = useState<Step>('email');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [busy, guard] = useGuardedAction(setError);
  const form = useStepFocus<HTMLFormElement>(`${mode} ${step}`);

  const url = config.supabase_url;
  const key = config.supabase_anon_key;

  const finish = async (tokens: SessionTokens) => {
    await invoke('save_session', {
      accessToken: tokens.access_token,
      refreshToken: tokens.refresh_token,
    });
    if (!mounted.current) return;
    onLoggedIn({ ...config, access_token: tokens.access_token, refresh_token: tokens.refresh_token });
  };

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    if (mode === 'password') {
      void guard(async () => finish(await loginWithPassword(webRequest, url, key, trimText(email), password)));
    } else if (step === 'email') {
      if (isBlank(email)) return;
      void guard(async () => {
        const address = trimText(email);
        await sendEmailCode(webRequest, url, key, address);
        if (!mounted.current) return;
        setStep('code');
        setInfo(`Codice inviato a ${address}. Controlla l'email (anche lo spam).`);
      });
    } else {
      if (isBlank(code)) return;
      void guard(async () =>
        finish(await verifyEmailCode(webRequest, url, key, trimText(email), trimText(code))),
      );
    }
  };

  const changeEmail = () => {
    setStep('email');
    setCode('');
    setError(null);
    setInfo(null);
  };

  const switchMode = () => {
    if (mode === 'otp') {
      setMode('password');
    } else {
      setMode('otp');
      setStep('email');
    }
    setError(null);
    setInfo(null);
  };

  const emailField = (
    <Field
      label="Email"
      type="email"
      autoComplete="username"
      placeholder="nome@esempio.it"
      value={email}
      onChange={setEmail}
    />
  );
  const infoLine = info && <p className="hint">{info}</p>;
  const errorLine = error && <p className="error">{error}</p>;

  return (
    <main className="container">
      <h1>Accedi a Pemo</h1>
      {banner && <p className="error">{banner}</p>}
      <p className="hint">
        Ricevi un codice via email e accedi senza password. L'app userà il token solo per inviare
        indici numerici (mai dati grezzi).
      </p>
      <form ref={form} className="form" onSubmit={onSubmit} noValidate>
        {mode === 'otp' && step === 'email' && (
          <>
            {emailField}
            {infoLine}
            {errorLine}
            <button type="submit" disabled={busy || isBlank(email)}>
              {busy ? 'Invio...' : 'Invia codice'}
            </button>
          </>
        )}
        {mode === 'otp' && step === 'code' && (
          <>
            {infoLine}
            <Field
              label="Codice ricevuto via email"
              type="text"
              inputMode="numeric"
              autoComplete="one-time-code"
              placeholder="il codice che ricevi via email"
              value={code}
              onChange={setCode}
            />
            {errorLine}
            <button type="submit" disabled={busy || isBlank(code)}>
              {busy ? 'Verifica...' : 'Entra'}
            </button>
            <button type="button" className="link-button" disabled={busy} onClick={changeEmail}>
              Cambia email / invia di nuovo
            </button>
          </>
        )}
        {mode === 'password' && (
          <>
            {emailField}
            <Field
              label="Password"
              type="password"
              autoComplete="current-password"
              placeholder="Password"
              value={password}
              onChange={setPassword}
            />
            {errorLine}
            <button type="submit" disabled={busy}>
              {busy ? 'Accesso...' : 'Accedi'}
            </button>
          </>
        )}
      </form>
      <button type="button" className="link-button" disabled={busy} onClick={switchMode}>
        {mode === 'otp' ? 'Accedi con password (admin)' : 'Accedi con codice via email'}
      </button>
    </main>
  );
}

import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { builtInConfig, type PageConfig } from './config';
import { LoginScreen } from './LoginScreen';
import { installBridgeDouble } from './testBridge';

const config: PageConfig = { ...builtInConfig(), supabase_url: 'https://pemo.example/', supabase_anon_key: 'anon' };

type Answer = { status: number; body: string } | Promise<{ status: number; body: string }>;

function backend(answer: (path: string) => Answer) {
  const sent: Array<{ url: string; body: unknown }> = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push({ url, body: JSON.parse(String(init.body)) });
    const a = await answer(new URL(url).pathname);
    return new Response(a.body, { status: a.status });
  });
  return sent;
}

const ok = (path: string): Answer =>
  path === '/auth/v1/otp' ? { status: 200, body: '{}' } : { status: 200, body: '{"access_token":"a","refresh_token":"r"}' };

function show(onLoggedIn = vi.fn(), banner: string | null = null) {
  const bridge = installBridgeDouble({ save_session: () => null });
  render(<LoginScreen config={config} banner={banner} onLoggedIn={onLoggedIn} />);
  return { bridge, onLoggedIn };
}

const emailInput = () => screen.getByPlaceholderText('nome@esempio.it');

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('LoginScreen', () => {
  it('shows its texts, the banner and the code form', () => {
    show(vi.fn(), 'Sessione scaduta.');
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Accedi a Pemo');
    expect(screen.getByText('Sessione scaduta.')).toHaveClass('error');
    expect(
      screen.getByText(
        "Ricevi un codice via email e accedi senza password. L'app userà il token solo per inviare indici numerici (mai dati grezzi).",
      ),
    ).toHaveClass('hint');
    expect(screen.getByLabelText('Email')).toHaveAttribute('autocomplete', 'username');
    expect(screen.getByRole('button', { name: 'Invia codice' })).toBeDisabled();
    fireEvent.change(emailInput(), { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: 'Invia codice' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Accedi con password (admin)' })).toHaveClass('link-button');
  });

  it('sends the code to the trimmed address and logs in with the trimmed code', async () => {
    const sent = backend(ok);
    const { bridge, onLoggedIn } = show();
    fireEvent.change(emailInput(), { target: { value: '  ada@example.it ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Invia codice' }));
    const info = await screen.findByText(
      "Codice inviato a ada@example.it. Controlla l'email (anche lo spam).",
    );
    expect(info).toHaveClass('hint');
    const codeField = screen.getByLabelText('Codice ricevuto via email');
    expect(codeField).toHaveAttribute('inputmode', 'numeric');
    expect(codeField).toHaveAttribute('autocomplete', 'one-time-code');
    expect(info.compareDocumentPosition(codeField) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Entra' })).toBeDisabled();
    fireEvent.change(codeField, { target: { value: ' 123456 ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Entra' }));
    await waitFor(() => expect(onLoggedIn).toHaveBeenCalledTimes(1));
    expect(sent).toEqual([
      { url: 'https://pemo.example/auth/v1/otp', body: { email: 'ada@example.it', create_user: false } },
      {
        url: 'https://pemo.example/auth/v1/verify',
        body: { type: 'email', email: 'ada@example.it', token: '123456' },
      },
    ]);
    expect(bridge.callsOf('save_session')).toEqual([{ accessToken: 'a', refreshToken: 'r' }]);
    expect(onLoggedIn).toHaveBeenCalledWith({ ...config, access_token: 'a', refresh_token: 'r' });
  });

  it('runs one request at a time and shows the busy labels', async () => {
    let release: () => void = () => {};
    const sent = backend(() => new Promise((r) => (release = () => r({ status: 200, body: '{}' }))));
    show();
    fireEvent.change(emailInput(), { target: { value: 'ada@example.it' } });
    const form = emailInput().closest('form')!;
    fireEvent.submit(form);
    fireEvent.submit(form);
    const busy = await screen.findByRole('button', { name: 'Invio...' });
    expect(busy).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Accedi con password (admin)' })).toBeDisabled();
    release();
    await screen.findByLabelText('Codice ricevuto via email');
    expect(sent).toHaveLength(1);
  });

  it('shows a refused code request in the error line and stays on the step', async () => {
    backend(() => ({ status: 400, body: '{"msg":"Signups not allowed for otp"}' }));
    show();
    fireEvent.change(emailInput(), { target: { value: 'nuovo@example.it' } });
    fireEvent.click(screen.getByRole('button', { name: 'Invia codice' }));
    expect(await screen.findByText('Invio codice fallito: Signups not allowed for otp')).toHaveClass('error');
    expect(screen.getByRole('button', { name: 'Invia codice' })).toBeEnabled();
  });

  it('saves nothing when the token reply lacks the refresh token', async () => {
    backend((p) => (p === '/auth/v1/otp' ? { status: 200, body: '' } : { status: 200, body: '{"access_token":"a"}' }));
    const { bridge, onLoggedIn } = show();
    fireEvent.change(emailInput(), { target: { value: 'ada@example.it' } });
    fireEvent.click(screen.getByRole('button', { name: 'Invia codice' }));
    fireEvent.change(await screen.findByLabelText('Codice ricevuto via email'), { target: { value: '1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Entra' }));
    expect(await screen.findByText('Risposta auth priva di access_token/refresh_token')).toHaveClass('error');
    expect(bridge.callsOf('save_session')).toHaveLength(0);
    expect(onLoggedIn).not.toHaveBeenCalled();
  });

  it('stays on the screen when the session cannot be saved', async () => {
    backend(ok);
    const { bridge, onLoggedIn } = show();
    bridge.handlers.save_session = () => {
      throw 'keychain non disponibile: locked';
    };
    fireEvent.click(screen.getByRole('button', { name: 'Accedi con password (admin)' }));
    fireEvent.change(emailInput(), { target: { value: 'a@b.it' } });
    fireEvent.change(screen.getByPlaceholderText('Password'), { target: { value: 'pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Accedi' }));
    expect(await screen.findByText('keychain non disponibile: locked')).toHaveClass('error');
    expect(onLoggedIn).not.toHaveBeenCalled();
  });

  it('sends the password exactly as typed', async () => {
    const sent = backend(ok);
    const { onLoggedIn } = show();
    fireEvent.click(screen.getByRole('button', { name: 'Accedi con password (admin)' }));
    const password = screen.getByLabelText('Password');
    expect(password).toHaveAttribute('type', 'password');
    expect(password).toHaveAttribute('autocomplete', 'current-password');
    fireEvent.change(emailInput(), { target: { value: ' admin@example.it ' } });
    fireEvent.change(password, { target: { value: '  segreta ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Accedi' }));
    await waitFor(() => expect(onLoggedIn).toHaveBeenCalled());
    expect(sent).toEqual([
      {
        url: 'https://pemo.example/auth/v1/token?grant_type=password',
        body: { email: 'admin@example.it', password: '  segreta ' },
      },
    ]);
  });

  it('"Cambia email / invia di nuovo" goes back to the address and clears the lines', async () => {
    backend((p) => (p === '/auth/v1/otp' ? { status: 200, body: '' } : { status: 403, body: '{"msg":"Token has expired"}' }));
    show();
    fireEvent.change(emailInput(), { target: { value: 'ada@example.it' } });
    fireEvent.click(screen.getByRole('button', { name: 'Invia codice' }));
    fireEvent.change(await screen.findByLabelText('Codice ricevuto via email'), { target: { value: '9' } });
    fireEvent.click(screen.getByRole('button', { name: 'Entra' }));
    await screen.findByText('Codice errato o scaduto: Token has expired');
    fireEvent.click(screen.getByRole('button', { name: 'Cambia email / invia di nuovo' }));
    expect(emailInput()).toHaveValue('ada@example.it');
    expect(document.querySelector('.error')).toBeNull();
    expect(screen.queryByText(/Codice inviato/)).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Invia codice' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Cambia email / invia di nuovo' }));
    expect(screen.getByLabelText('Email')).toBeInTheDocument();
  });

  it('switching modes keeps the address and clears the lines', async () => {
    backend(() => ({ status: 500, body: '' }));
    show();
    fireEvent.change(emailInput(), { target: { value: 'ada@example.it' } });
    fireEvent.click(screen.getByRole('button', { name: 'Invia codice' }));
    await screen.findByText('Invio codice fallito: 500');
    fireEvent.click(screen.getByRole('button', { name: 'Accedi con password (admin)' }));
    expect(screen.queryByText('Invio codice fallito: 500')).not.toBeInTheDocument();
    expect(emailInput()).toHaveValue('ada@example.it');
    expect(screen.getByRole('button', { name: 'Accedi' })).toBeEnabled();
    fireEvent.click(screen.getByRole('button', { name: 'Accedi con codice via email' }));
    expect(screen.getByRole('button', { name: 'Invia codice' })).toBeEnabled();
    expect(emailInput()).toHaveValue('ada@example.it');
  });
});

import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConsentFlow } from './ConsentFlow';
import { installBridgeDouble } from './testBridge';

function typeDate(day: string, month: string, year: string) {
  fireEvent.change(screen.getByPlaceholderText('GG'), { target: { value: day } });
  fireEvent.change(screen.getByPlaceholderText('MM'), { target: { value: month } });
  fireEvent.change(screen.getByPlaceholderText('AAAA'), { target: { value: year } });
  fireEvent.click(screen.getByRole('button', { name: 'Continua' }));
}

function deferred() {
  let resolve!: (v?: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('ConsentFlow', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 4, 10, 10, 0));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('asks for the date of birth with its fields', () => {
    installBridgeDouble();
    render(<ConsentFlow onConsented={() => {}} />);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Prima di iniziare');
    expect(
      screen.getByText('Qual è la tua data di nascita? Serve solo a verificare l\'età: non la salviamo.'),
    ).toBeInTheDocument();
    const fields = Array.from(document.querySelectorAll('.dob-row input'));
    expect(fields.map((f) => [f.getAttribute('placeholder'), f.getAttribute('maxlength')])).toEqual([
      ['GG', '2'],
      ['MM', '2'],
      ['AAAA', '4'],
    ]);
    expect(fields.every((f) => f.getAttribute('inputmode') === 'numeric')).toBe(true);
  });

  it.each([
    ['', '', ''],
    ['31', '4', '2000'],
    ['29', '2', '2001'],
  ])('rejects %j/%j/%j and stays', (d, m, y) => {
    installBridgeDouble();
    render(<ConsentFlow onConsented={() => {}} />);
    typeDate(d, m, y);
    expect(screen.getByText('Inserisci una data valida (giorno, mese, anno).')).toHaveClass('error');
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Prima di iniziare');
  });

  it('stops a user one day short of 14, and "Indietro" keeps the typed date', () => {
    installBridgeDouble();
    render(<ConsentFlow onConsented={() => {}} />);
    typeDate('11', '05', '2012');
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Pemo è per i 14 anni in su');
    expect(
      screen.getByText(
        'Al momento Pemo è disponibile solo per chi ha almeno 14 anni. Se pensi ci sia un errore, controlla la data di nascita inserita.',
      ),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Indietro' }));
    expect(screen.getByPlaceholderText('GG')).toHaveValue('11');
    expect(screen.getByPlaceholderText('MM')).toHaveValue('05');
    expect(screen.getByPlaceholderText('AAAA')).toHaveValue('2012');
  });

  it.each([
    ['10', '5', '2012', '14_17'],
    ['11', '5', '2008', '14_17'],
    ['10', '5', '2008', 'adult'],
    ['1', '1', '1950', 'adult'],
  ])('born %s/%s/%s consents with band %s', async (d, m, y, band) => {
    const bridge = installBridgeDouble({ give_consent: () => null });
    const onConsented = vi.fn();
    render(<ConsentFlow onConsented={onConsented} />);
    typeDate(d, m, y);
    fireEvent.click(screen.getByRole('button', { name: 'Accetto, inizia il monitoraggio' }));
    await vi.waitFor(() => expect(onConsented).toHaveBeenCalledWith(band));
    expect(bridge.callsOf('give_consent')).toEqual([{ ageBand: band }]);
  });

  it('shows the consent text with its bold parts', () => {
    installBridgeDouble();
    render(<ConsentFlow onConsented={() => {}} />);
    typeDate('1', '1', '1990');
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Consenso al monitoraggio');
    const paragraphs = Array.from(document.querySelectorAll('.consent-text p'));
    expect(paragraphs.map((p) => p.textContent)).toEqual([
      "Pemo osserva in locale, sul tuo dispositivo, alcuni segnali (categoria dell'app attiva — IDE, browser, comunicazione — e tempo di inattività) per calcolare tre indicatori: focus, stress, blocco esecutivo.",
      "Al backend viene inviato solo questo: tre numeri tra 0 e 1. Non viene mai inviato il titolo delle finestre, il contenuto dello schermo, il testo digitato o il nome dei siti visitati — questi dati non lasciano mai il tuo dispositivo, e l'app non e' nemmeno in grado di leggerli.",
      'Chiudere la finestra con la X non ferma il monitoraggio. Pemo si riduce a un\'icona nell\'area di notifica (system tray) e continua a calcolare gli indici in background. Per interrompere davvero il monitoraggio scegli "Esci" dal menu dell\'icona nel tray: solo così Pemo smette di girare.',
    ]);
    expect(Array.from(document.querySelectorAll('.consent-text strong')).map((b) => b.textContent)).toEqual([
      'in locale, sul tuo dispositivo',
      'solo questo: tre numeri tra 0 e 1',
      'Chiudere la finestra con la X non ferma il monitoraggio.',
      '"Esci"',
    ]);
  });

  it('a failed consent shows the error and lets the user try again', async () => {
    const pending = deferred();
    const bridge = installBridgeDouble({ give_consent: () => pending.promise });
    const onConsented = vi.fn();
    render(<ConsentFlow onConsented={onConsented} />);
    typeDate('1', '1', '1990');
    fireEvent.click(screen.getByRole('button', { name: 'Accetto, inizia il monitoraggio' }));
    const waiting = await screen.findByRole('button', { name: 'Attendere...' });
    expect(waiting).toBeDisabled();
    fireEvent.click(waiting);
    pending.reject('Configurazione mancante o incompleta');
    expect(await screen.findByText('Configurazione mancante o incompleta')).toHaveClass('error');
    expect(screen.getByRole('button', { name: 'Accetto, inizia il monitoraggio' })).toBeEnabled();
    expect(bridge.callsOf('give_consent')).toHaveLength(1);
    expect(onConsented).not.toHaveBeenCalled();
  });
});

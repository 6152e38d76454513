import { useEffect, useState } from 'react';
import { bridge } from './bridge';

// Placeholder root until the onboarding flow lands: shows the version so the
// window proves the page and the bridge are alive.
export function App() {
  const [version, setVersion] = useState('');
  useEffect(() => {
    bridge()
      .appVersion()
      .then(setVersion)
      .catch(() => setVersion(''));
  }, []);
  return (
    <main>
      <h1>Pemo</h1>
      {version && <p className="version">v{version}</p>}
    </main>
  );
}

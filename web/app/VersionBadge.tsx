import { useEffect, useState } from 'react';
import { bridge } from './bridge';

export function VersionBadge() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    bridge()
      .appVersion()
      .then((v) => {
        if (alive) setVersion(String(v));
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);
  return version === null ? null : <div className="version-badge">v{version}</div>;
}

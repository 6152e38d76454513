import { useEffect, useRef, useState } from 'react';
import { invoke } from '../app/bridge';
import { useMounted } from '../app/hooks';

export function DndMeetings() {
  const mounted = useMounted();
  const [on, setOn] = useState(true);
  // Once the user has switched, the stored setting read at mount is stale.
  const touched = useRef(false);

  useEffect(() => {
    invoke<{ dnd_meetings?: unknown } | null>('get_learning_state').then(
      (state) => {
        if (mounted.current && !touched.current) setOn(state?.dnd_meetings !== false);
      },
      () => {},
    );
  }, [mounted]);

  const change = async (value: boolean) => {
    touched.current = true;
    setOn(value);
    try {
      await invoke('set_dnd_meetings', { on: value });
    } catch (e) {
      console.warn('pemo: toggle DND riunioni fallito:', e);
      if (mounted.current) setOn(!value);
    }
  };

  return (
    <section>
      <h3>Non disturbare durante le riunioni</h3>
      <label className="row">
        <input type="checkbox" checked={on} onChange={(e) => void change(e.target.checked)} />
        Rimanda le notifiche a fine riunione
      </label>
      <p className="hint">
        Se hai collegato i calendari e sei in riunione, Pemo non ti scrive durante: l'eventuale suggerimento arriva a
        fine impegno, e solo se è ancora utile. Attivo di default.
      </p>
    </section>
  );
}

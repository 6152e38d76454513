import { CalendarSettings } from './CalendarSettings';
import { DndMeetings } from './DndMeetings';
import { PermCard } from './PermCard';
import { TeamsLink } from './TeamsLink';

// The tab "Impostazioni": each section loads its own state when shown.
export function SettingsView() {
  return (
    <div className="view">
      <h1>Impostazioni</h1>
      <PermCard />
      <TeamsLink />
      <DndMeetings />
      <CalendarSettings />
    </div>
  );
}

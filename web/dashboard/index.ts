import { shellParts } from '../app/shellParts';
import { TodayView } from './TodayView';
import { lazyPart } from '../app/lazyPart';

// The dashboards' places in the main shell.
shellParts.TodayView = TodayView;
shellParts.TrendView = lazyPart(() => import('./TrendView').then((m) => m.TrendView));

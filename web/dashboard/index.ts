import { shellParts } from '../app/shellParts';
import { TodayView } from './TodayView';
import { TrendView } from './TrendView';

// The dashboards' places in the main shell.
shellParts.TodayView = TodayView;
shellParts.TrendView = TrendView;
